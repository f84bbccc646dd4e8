#include "shell/QuorvexApp.h"

int main(int argc, char **argv) { return quorvex::runQuorvex(argc, argv); }
