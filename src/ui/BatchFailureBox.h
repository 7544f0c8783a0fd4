#pragma once
// The batch job's "/d" failure box.
#include <memory>
#include <string>

class QMessageBox;

// The box as it is shown: titled with the application title, the message as
// plain text, no icon, one OK button that is both default and escape.
// Needs a QApplication.
std::unique_ptr<QMessageBox> MakeBatchFailureBox(const std::string& message);

// Shows the box. Shows nothing when no display can be opened: the job has
// written the message to standard error already.
void ShowBatchFailure(const std::string& message);
