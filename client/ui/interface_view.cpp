/*
 * Base of the three router windows: it builds the frame, a menu bar whose actions and shortcuts
 * all end in RunCommand, and the page under it on which a derived view lays out its controls.
 * Commands reach the controller only through the handler given by SetCommandHandler. Each list
 * item carries a PortItem as data, so selecting, showing a route and sending a new one go by port
 * index and kind, not by text, except in SelectByName. Route and lock changes are only sent to the
 * model; the lists change when a later UpdateFromModel shows the server's answer.
 */
#include "client/ui/interface_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/router_model.h"
#include "client/ui/elided_text.h"
#include "client/ui/view_icons.h"

namespace vexaport {
namespace {

struct MenuCommand {
  const char* text;  // with its mnemonic, and the shortcut's name after a tab
  ViewCommand command;
  QKeyCombination shortcut;
};

constexpr MenuCommand kModeMenu[] = {
    {"&Personal Router\tCtrl+P", ViewCommand::PersonalRouter, Qt::CTRL | Qt::Key_P},
    {"&Simple Router\tCtrl+S", ViewCommand::SimpleRouter, Qt::CTRL | Qt::Key_S},
    {"&Main Router\tCtrl+M", ViewCommand::MainRouter, Qt::CTRL | Qt::Key_M},
};
constexpr MenuCommand kExitCommand = {"E&xit", ViewCommand::Exit, Qt::ALT | Qt::Key_F4};
constexpr MenuCommand kPreferencesCommand = {"&Preferences ...\tCtrl+E", ViewCommand::Preferences,
                                             Qt::CTRL | Qt::Key_E};

}  // namespace

// The flags give a title bar, system menu, minimise and close buttons but no maximise button.
CInterfaceView::CInterfaceView(CRouterModel& model, const QString& title, int width, int height)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      model_(model),
      page_(new QWidget(this)),
      canvas_(page_, width, height),
      applicationIcon_(ApplicationIcon()),
      lockedIcon_(LockedIcon()),
      unlockedIcon_(UnlockedIcon()) {
  setWindowTitle(title);
  setWindowIcon(applicationIcon_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The window takes exactly the size of the menu bar plus the page and cannot be resized by the
  // user.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* menuBar = new QMenuBar(this);
  BuildMenu(menuBar);
  layout->setMenuBar(menuBar);
  layout->addWidget(page_);
}

CInterfaceView::~CInterfaceView() = default;

void CInterfaceView::BuildMenu(QMenuBar* menuBar) {
  const auto add = [this](QMenu* menu, const MenuCommand& item) {
    QAction* action = menu->addAction(QString::fromLatin1(item.text));
    // The object name is the command's enum value as a decimal string, so an action can be found
    // by its command.
    action->setObjectName(QString::number(static_cast<int>(item.command)));
    // The text after the tab only displays the shortcut; the key itself comes from the table
    // entry.
    action->setShortcut(QKeySequence(item.shortcut));
    // The shortcuts act while any view of the program has the focus.
    action->setShortcutContext(Qt::WindowShortcut);
    // A menu's own actions are not the window's: add them so that their
    // shortcuts work while the menu is closed.
    addAction(action);
    const ViewCommand command = item.command;
    QObject::connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
  };
  QMenu* mode = menuBar->addMenu(QStringLiteral("&Mode"));
  for (const MenuCommand& item : kModeMenu) add(mode, item);
  mode->addSeparator();
  add(mode, kExitCommand);
  QMenu* edit = menuBar->addMenu(QStringLiteral("&Edit"));
  add(edit, kPreferencesCommand);

  // The window manager's menu of the window cannot be given entries, so the
  // About entry has a menu of its own.
  QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
  // The About action has no shortcut and is not added to the window.
  QAction* about = help->addAction(QString::fromLatin1(kAboutCommandText));
  about->setObjectName(QString::number(static_cast<int>(ViewCommand::About)));
  QObject::connect(about, &QAction::triggered, this, [this] { RunCommand(ViewCommand::About); });
}

void CInterfaceView::RunCommand(ViewCommand command) const {
  // Without a handler every command, closing included, is dropped.
  if (commandHandler_) commandHandler_(command);
}

void CInterfaceView::closeEvent(QCloseEvent* event) {
  // The controller ends the program, which destroys every view.
  event->ignore();
  RunCommand(ViewCommand::Exit);
}

void CInterfaceView::UpdateFromModel(ChangeCode /*code*/) {
  // Only the first update, whatever its code, runs InitLockButtons; an override that does not call
  // the base leaves initialised_ false, so it runs on every update.
  if (!initialised_) InitLockButtons();
}

void CInterfaceView::InitLockButtons() { initialised_ = true; }

void CInterfaceView::OnViewDestroy() {}

void CInterfaceView::DestroyWindow() {
  // Repeated calls return here, so OnViewDestroy writes the choices only once.
  if (destroyed_) return;
  destroyed_ = true;
  OnViewDestroy();
  hide();
}

void CInterfaceView::EnableIfPresent(QWidget* control) const { control->setEnabled(model_.IsDevicePresent()); }

int32_t CInterfaceView::FirstSlavePort() const {
  // Ports are scanned from 0 upwards, so the lowest slave port is the one returned.
  for (int32_t port = 0; port < kPortsPerKind; ++port) {
    if (model_.GetSerialDirection(port) == kDirectionSlave) return port;
  }
  return kNoSlavePort;
}

void CInterfaceView::EmptyList(QComboBox* list) { list->clear(); }

void CInterfaceView::AddComboItem(QComboBox* list, const QString& text, int32_t index, PortKind kind) {
  // Read before the add, while the list may still be empty.
  const bool first = list->count() == 0;
  list->addItem(text, QVariant::fromValue(PortItem{index, kind}));
  // The dropped-down list may be narrower than a long label.
  list->setItemData(list->count() - 1, PlainToolTip(text), Qt::ToolTipRole);
  // A list selects its first item by itself; it is to show only what the
  // model routes.
  if (first) list->setCurrentIndex(-1);
}

void CInterfaceView::AddPortItem(QComboBox* list, PortKind kind, int32_t index, bool keep) const {
  // Only index 0 with keep false clears; kNoPortIndex never does, so "No Image" can be appended
  // after the ports.
  if (index == 0 && !keep) EmptyList(list);
  const QString text = index == kNoPortIndex ? QString::fromLatin1(kNoImageText)
                                             : QString::fromStdU16String(model_.GetPortLabel(kind, index));
  AddComboItem(list, text, index, kind);
}

void CInterfaceView::AddSerialItem(QComboBox* list, int32_t port, int32_t reference) const {
  // Clearing on port 0 and not on kNoPortIndex lets "Disconnect" be appended last, after the
  // ports.
  if (port == 0) EmptyList(list);
  if (port == kNoPortIndex) {
    AddComboItem(list, QString::fromLatin1(kDisconnectText), kNoPortIndex, PortKind::SerialPort);
    return;
  }
  // With reference 3 in slave direction, port 1 in control direction is listed and port 5 in slave
  // direction is not, nor port 3 itself; with kNoSlavePort every port is listed.
  if (reference == kNoSlavePort || model_.GetSerialDirection(port) != model_.GetSerialDirection(reference)) {
    AddComboItem(list, QString::fromStdU16String(model_.GetPortLabel(PortKind::SerialPort, port)), port,
                 PortKind::SerialPort);
  }
}

int32_t CInterfaceView::SelectEntry(QComboBox* list, const PortItem& entry) const {
  const auto select = [list](const PortItem& wanted) {
    for (int item = 0; item < list->count(); ++item) {
      const QVariant itemData = list->itemData(item);
      // Items without data are skipped; equality compares both index and kind.
      if (itemData.isValid() && itemData.value<PortItem>() == wanted) {
        list->setCurrentIndex(item);
        return true;
      }
    }
    return false;
  };
  // A serial source missing from the list, such as port 4 left out for sharing the destination's
  // direction, falls back to the first slave port; if that is not listed either, the selection
  // stays but its number is still returned.
  if (select(entry) || entry.kind != PortKind::SerialPort) return entry.index;
  const int32_t slave = FirstSlavePort();
  select(PortItem{slave, PortKind::SerialPort});
  return slave;
}

void CInterfaceView::SelectByName(QComboBox* list, const QString& name) {
  for (int item = 0; item < list->count(); ++item) {
    // The shown text must match exactly, case included, and the first match wins.
    if (list->itemText(item) == name) {
      list->setCurrentIndex(item);
      return;
    }
  }
}

void CInterfaceView::ShowRoute(QComboBox* list, PortKind kind, int32_t index) const {
  const PortRoute route = model_.GetPortRoute(kind, index);
  SelectEntry(list, PortItem{route.sourceIndex, route.sourceKind});
}

std::optional<PortItem> CInterfaceView::SelectedItem(const QComboBox* list) {
  const QVariant current = list->currentData();
  // With no current item currentData is invalid, so no selection reads as nullopt.
  if (!current.isValid()) return std::nullopt;
  return current.value<PortItem>();
}

void CInterfaceView::UpdateLockButton(PortKind kind, int32_t index, QPushButton* button,
                                      QComboBox* sourceList) const {
  // While the router is absent the button and the list keep their last state.
  if (!model_.IsDevicePresent()) return;
  const LockState lock = model_.GetPortLock(kind, index);
  // Only LockedElsewhere disables; with OwnedHere the controls stay usable so this client can
  // change and release its own port.
  const bool changeable = lock != LockState::LockedElsewhere;
  button->setEnabled(changeable);
  sourceList->setEnabled(changeable);
  // OwnedHere and LockedElsewhere both show the closed padlock; only Unlocked shows the open one.
  button->setIcon(lock == LockState::Unlocked ? unlockedIcon_ : lockedIcon_);
}

void CInterfaceView::ToggleLock(PortKind kind, int32_t index) const {
  // Negative indexes, such as kNoPortIndex, are not sent.
  if (index < 0) return;
  // Any state but Unlocked, LockedElsewhere included, asks for Unlocked.
  const LockState next =
      model_.GetPortLock(kind, index) == LockState::Unlocked ? LockState::OwnedHere : LockState::Unlocked;
  model_.SetPortLock(kind, index, next, false);
}

void CInterfaceView::SendRoute(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind,
                               int32_t sourceIndex, const QString& sourceName) const {
  const std::u16string name = sourceName.toStdU16String();
  const PortRoute current = model_.GetPortRoute(destinationKind, destinationIndex);
  // Frame buffers compare by source name, other kinds by source index and kind: input 2 sent again
  // as the source it already has is no change, so a held lock is kept.
  const bool differs = destinationKind == PortKind::FrameBuffer
                           ? name != current.label
                           : sourceIndex != current.sourceIndex || sourceKind != current.sourceKind;
  // Only a port held here is released first; one locked elsewhere is sent as it is.
  if (differs && model_.GetPortLock(destinationKind, destinationIndex) == LockState::OwnedHere) {
    model_.SetPortLock(destinationKind, destinationIndex, LockState::Unlocked, false);
  }
  // The route is sent even when it differs from nothing.
  model_.SetPortRoute(destinationKind, destinationIndex, sourceKind, sourceIndex, name, false);
}

std::optional<PortItem> CInterfaceView::ChangeRoute(const QComboBox* changedList, const QComboBox* destinationList,
                                                    QComboBox* sourceList) const {
  const std::optional<PortItem> destination = SelectedItem(destinationList);
  if (!destination) return std::nullopt;
  // A pick in the destination list changes no route; it only shows that destination's current
  // source.
  if (changedList == destinationList) {
    ShowRoute(sourceList, destination->kind, destination->index);
    return destination;
  }
  const std::optional<PortItem> source = SelectedItem(sourceList);
  if (!source) return std::nullopt;
  SendRoute(destination->kind, destination->index, source->kind, source->index, QString());
  return destination;
}

std::optional<int32_t> CInterfaceView::ChangeSerialRoute(const QComboBox* changedList,
                                                         const QComboBox* destinationList,
                                                         QComboBox* sourceList) const {
  const std::optional<PortItem> destination = SelectedItem(destinationList);
  if (!destination) return std::nullopt;
  if (changedList == destinationList) {
    // The source list is rebuilt for the picked destination: port 0 clears it and ports of the
    // destination's direction are left out.
    for (int32_t port = 0; port < kPortsPerKind; ++port) AddSerialItem(sourceList, port, destination->index);
    // Reference 0 is never read here, since kNoPortIndex returns before the direction test.
    AddSerialItem(sourceList, kNoPortIndex, 0);
    // The route's source is then selected, or the first slave port when the source was left out of
    // the list.
    ShowRoute(sourceList, PortKind::SerialPort, destination->index);
    return destination->index;
  }
  const std::optional<PortItem> source = SelectedItem(sourceList);
  if (!source) return std::nullopt;
  SendRoute(PortKind::SerialPort, destination->index, PortKind::SerialPort, source->index, QString());
  return destination->index;
}

}  // namespace vexaport
