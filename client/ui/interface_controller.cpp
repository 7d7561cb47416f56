/*
 * Ties the model to the three router views. It creates them, gives each the same command handler,
 * picks the view on screen from the model's current dialog id, and hands model reports to every
 * view. Reports from the communications thread are re-posted as queued calls to this object's
 * thread before any view is touched. The exited_ flag, set once by Exit, turns later commands,
 * reports and dialogs into no-ops and tells the destructor whether the windows still have to be
 * destroyed.
 */
#include "client/ui/interface_controller.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "client/core/router_model.h"
#include "client/ui/about_dlg.h"
#include "client/ui/dlg_personal_router.h"
#include "client/ui/dlg_simple_router.h"
#include "client/ui/preferences_sheet.h"
#include "client/ui/teamstead_vexaport_dlg.h"

namespace vexaport {
namespace {

// Puts a window in the middle of the screen it will show on.
void CentreOnScreen(QWidget* window) {
  // The primary screen is used for every window; with no screen the window keeps its position.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The window's size hint, centred on the screen's available area, gives the top-left corner to
  // move to.
  QRect frame(QPoint(0, 0), window->sizeHint());
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace

CInterfaceController::CInterfaceController(std::optional<std::filesystem::path> settingsDir)
    : model_(std::make_unique<CRouterModel>(this, settingsDir)),
      mainRouter_(std::make_unique<CTeamsteadVexaportDlg>(*model_)),
      personalRouter_(std::make_unique<CDlgPersonalRouter>(*model_, settingsDir)),
      simpleRouter_(std::make_unique<CDlgSimpleRouter>(*model_, settingsDir)) {
  // Registering ChangeCode lets it travel in the modelChangeHandled signal over queued
  // connections.
  qRegisterMetaType<ChangeCode>();
  for (CInterfaceView* view : Views()) {
    view->SetCommandHandler([this](ViewCommand command) { RunCommand(command); });
    CentreOnScreen(view);
  }
}

CInterfaceController::~CInterfaceController() {
  // exited_ still false means Exit never ran, so the windows' choices are written here instead.
  if (!exited_) {
    for (CInterfaceView* view : {static_cast<CInterfaceView*>(mainRouter_.get()),
                                 static_cast<CInterfaceView*>(simpleRouter_.get()),
                                 static_cast<CInterfaceView*>(personalRouter_.get())}) {
      view->DestroyWindow();
    }
  }
  // The model first: it saves the settings and stops the communications
  // thread, so nothing is reported to the views any more.
  model_.reset();
  mainRouter_.reset();
  simpleRouter_.reset();
  personalRouter_.reset();
}

std::array<CInterfaceView*, 3> CInterfaceController::Views() const {
  return {mainRouter_.get(), personalRouter_.get(), simpleRouter_.get()};
}

bool CInterfaceController::Start() {
  // Every view is refreshed before the connection starts; when the start fails, the views exist
  // but none is shown.
  for (CInterfaceView* view : Views()) view->UpdateFromModel(ChangeCode::StartupRefresh);
  if (!model_->StartConnection()) return false;
  CurrentView()->show();
  return true;
}

CInterfaceView* CInterfaceController::CurrentView() const {
  switch (model_->GetCurrentDialog()) {
    case CDlgSimpleRouter::kDialogId: return simpleRouter_.get();
    case CDlgPersonalRouter::kDialogId: return personalRouter_.get();
    // Any other id, an unknown one included, falls back to the Main Router.
    default: return mainRouter_.get();
  }
}

void CInterfaceController::RunCommand(ViewCommand command) {
  switch (command) {
    case ViewCommand::PersonalRouter: ShowView(CDlgPersonalRouter::kDialogId); break;
    case ViewCommand::SimpleRouter: ShowView(CDlgSimpleRouter::kDialogId); break;
    case ViewCommand::MainRouter: ShowView(CTeamsteadVexaportDlg::kDialogId); break;
    case ViewCommand::Exit: Exit(); break;
    case ViewCommand::Preferences: OpenPreferences(); break;
    case ViewCommand::About: OpenAbout(); break;
  }
}

void CInterfaceController::ShowView(int dialogId) {
  // Picking the view already current does nothing, so it is not raised again.
  if (exited_ || model_->GetCurrentDialog() == dialogId) return;
  model_->SetCurrentDialog(dialogId);
  CInterfaceView* shown = CurrentView();
  shown->show();
  shown->raise();
  shown->activateWindow();
  for (CInterfaceView* view : Views()) {
    if (view != shown) view->hide();
  }
}

void CInterfaceController::Exit() {
  // A second Exit, such as one from closing another window, returns here.
  if (exited_) return;
  exited_ = true;
  mainRouter_->DestroyWindow();
  simpleRouter_->DestroyWindow();
  personalRouter_->DestroyWindow();
  emit quitRequested();
}

void CInterfaceController::OnConnectionLost() {
  // The queued call runs the lambda later in this object's event loop, not on the reporting
  // thread.
  QMetaObject::invokeMethod(this, [this] { ShowError(kConnectionLostText); }, Qt::QueuedConnection);
}

void CInterfaceController::OnModelChanged(ChangeCode code) {
  // code is captured by value so it lives until the queued call runs.
  QMetaObject::invokeMethod(this, [this, code] { HandleModelChanged(code); }, Qt::QueuedConnection);
}

void CInterfaceController::OnConnectFailed() {
  QMetaObject::invokeMethod(this, [this] { ShowError(kConnectFailedText); }, Qt::QueuedConnection);
}

void CInterfaceController::HandleModelChanged(ChangeCode code) {
  // Changes that arrive after Exit are dropped, the windows being gone.
  if (exited_) return;
  for (CInterfaceView* view : Views()) view->UpdateFromModel(code);
  emit modelChangeHandled(code);
}

void CInterfaceController::ShowError(const char* text) {
  if (exited_) return;
  // Owned by the view on screen, so that it goes with the views at the end.
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kErrorCaption), QString::fromLatin1(text),
                              QMessageBox::Ok, CurrentView());
  // The box deletes itself when dismissed; show() returns at once while ApplicationModal blocks
  // input to the views.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

void CInterfaceController::OpenPreferences() {
  if (exited_) return;
  CPreferencesSheet sheet(*model_, CurrentView());
  // Settings reach the model only when the sheet is accepted; cancelling leaves the model as it
  // was.
  if (sheet.exec() == QDialog::Accepted) sheet.ApplyTo(*model_);
}

void CInterfaceController::OpenAbout() {
  if (exited_) return;
  CAboutDlg about(CurrentView());
  about.exec();
}

}  // namespace vexaport
