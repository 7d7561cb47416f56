// The control client's hub: owns the model and the three router views, shows
// one view at a time, runs the menu commands of every view, and brings what
// the communications thread reports onto the user-interface thread: a model
// change goes to every view, a lost or failed connection becomes a message
// box.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "client/core/connection_observer.h"
#include "client/ui/view_commands.h"

class QWidget;

namespace vexaport {

class CDlgPersonalRouter;
class CDlgSimpleRouter;
class CInterfaceView;
class CRouterModel;
class CTeamsteadVexaportDlg;

// The connection messages.
inline constexpr char kErrorCaption[] = "Error";
inline constexpr char kConnectionLostText[] = "Lost connection to server, trying to re-establish ...";
inline constexpr char kConnectFailedText[] = "Unable to connect to specified server, please check settings.";

class CInterfaceController : public QObject, public ConnectionObserver {
  Q_OBJECT

 public:
  // Creates the model, which loads the settings from the store at
  // `settingsDir` (none: defaults, nothing saved), then the Main, Personal
  // and Simple Router views, hidden; each view reads its remembered choices.
  explicit CInterfaceController(std::optional<std::filesystem::path> settingsDir);
  // Destroys the view windows if Exit did not, then the model (which saves
  // the settings and stops the connection), then the views.
  ~CInterfaceController() override;
  CInterfaceController(const CInterfaceController&) = delete;
  CInterfaceController& operator=(const CInterfaceController&) = delete;

  // Refreshes every view for the start, starts the connection to the stored
  // server and shows the current view (the Main Router for any id but the
  // Simple's and the Personal's). False when the communications thread could
  // not be started.
  bool Start();

  // A menu command or shortcut of any view.
  void RunCommand(ViewCommand command);
  // Shows the view of `dialogId` and hides the others, unless it is the
  // current one already.
  void ShowView(int dialogId);
  // Destroys the Main, Simple and Personal Router windows (their choices are
  // written), then asks the program to end (quitRequested).
  void Exit();

  CRouterModel& Model() const { return *model_; }
  CTeamsteadVexaportDlg& MainRouter() const { return *mainRouter_; }
  CDlgSimpleRouter& SimpleRouter() const { return *simpleRouter_; }
  CDlgPersonalRouter& PersonalRouter() const { return *personalRouter_; }
  // The view on screen.
  CInterfaceView* CurrentView() const;

  // From the communications thread: each is posted to this object's thread.
  void OnConnectionLost() override;
  void OnModelChanged(ChangeCode code) override;
  void OnConnectFailed() override;

 signals:
  // Every view has been updated for `code`.
  void modelChangeHandled(vexaport::ChangeCode code);
  // Exit ran: the program's event loop is to end.
  void quitRequested();

 private:
  void HandleModelChanged(ChangeCode code);
  // Shows a message box with the "Error" caption; it does not wait, so
  // several can be open at once.
  void ShowError(const char* text);
  void OpenPreferences();
  void OpenAbout();
  // The three views in update order: Main, Personal, Simple.
  std::array<CInterfaceView*, 3> Views() const;

  std::unique_ptr<CRouterModel> model_;
  std::unique_ptr<CTeamsteadVexaportDlg> mainRouter_;
  std::unique_ptr<CDlgPersonalRouter> personalRouter_;
  std::unique_ptr<CDlgSimpleRouter> simpleRouter_;
  bool exited_ = false;
};

}  // namespace vexaport

Q_DECLARE_METATYPE(vexaport::ChangeCode)
