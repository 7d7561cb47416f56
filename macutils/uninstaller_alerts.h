// The uninstaller's three alerts: the confirmation, the success notice and
// the failure notice, with their exact texts and buttons.
#pragma once

#include <QMessageBox>
#include <memory>

namespace vexaport {

inline constexpr char kConfirmationMessage[] =
    "This utility removes the driver, client and server utilities for Veltrane Teamstead Vexaport.  "
    "Do you wish to continue?";
inline constexpr char kSuccessMessage[] = "Teamstead Vexaport has been successfully uninstalled.";
inline constexpr char kFailureMessage[] = "Unable to uninstall Veltrane Teamstead Vexaport";
inline constexpr char kFailureExplanation[] =
    "An error has prevented Veltrane Teamstead Vexaport from being uninstalled.";

// A message box that can be told to leave the cancel key (Escape)
// unanswered: a plain message box would take it as its "No" button.
class AlertBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;
  void SetCancelKeyAnswered(bool answered) { cancelKeyAnswered_ = answered; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool cancelKeyAnswered_ = true;
};

// The confirmation: a note with "Yes" and "No", "No" the default, and no
// button for the cancel key. *yes, when given, receives the "Yes" button.
std::unique_ptr<AlertBox> MakeConfirmationAlert(QAbstractButton** yes = nullptr);
// The success note with its "OK" button.
std::unique_ptr<AlertBox> MakeSuccessAlert();
// The failure alert (a stop alert) with its explanation and "OK" button.
std::unique_ptr<AlertBox> MakeFailureAlert();

// Shows the confirmation and waits: true when the user chose "Yes".
bool AskToUninstall();
// Shows the success or failure alert and waits for "OK".
void ShowUninstallResult(bool succeeded);

}  // namespace vexaport
