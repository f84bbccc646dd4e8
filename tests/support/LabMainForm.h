#pragma once
#include "shell/QuorvexMainForm.h"
#include "support/LabHosts.h"

#include <QLineEdit>
#include <QSpinBox>

namespace quorvex::test {

// The main window's server fields for a lab host: root over ssh on port 22, the lab's MySQL account.
inline void FillLabMainServer(TQuorvexMainForm &form, const QString &address) {
    form.MainServerIPAddressEdit->setText(address);
    form.MainServerUserEdit->setText("root");
    form.MainServerPasswordEdit->setText(Lab::rootPassword());
    form.MainServerPortEdit->setValue(22);
    form.MainServerMySQLUserEdit->setText(Lab::mysqlUser());
    form.MainServerMySQLPasswordEdit->setText(Lab::mysqlPassword());
}

} // namespace quorvex::test
