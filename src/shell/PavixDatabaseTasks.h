#pragma once

namespace quorvex {

class TQuorvexMainForm;

// The main window's Pavix database buttons: "Initialize pvx DB" (cxButton8) and "Check invalid table"
// (cxButton13), and "Data simulator" (cxButton9). The tasks live in provisioning/PavixDatabase.h; this only wires them to the window.

// TQuorvexMainForm.InitializePavixDB / TQuorvexMainForm.CheckInvalidTables on the window.
bool RunInitializePavixDB(TQuorvexMainForm &form);
bool RunCheckInvalidTables(TQuorvexMainForm &form);
// TQuorvexMainForm.OpenDataSimulator (workers/OpenDataSimulator.h).
bool RunOpenDataSimulator(TQuorvexMainForm &form);

// Enables the three buttons and connects them.
void WirePavixDatabaseButtons(TQuorvexMainForm &form);

} // namespace quorvex
