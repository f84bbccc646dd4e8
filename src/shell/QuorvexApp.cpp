#include "shell/QuorvexApp.h"

#include <QApplication>

namespace quorvex {
int runQuorvex(int argc, char **argv) {
    QApplication app(argc, argv);
    return 0;
}
} // namespace quorvex
