// Applies the server's blocks to the model and says what changed. Holds the
// one piece of state that spans blocks: whether the server's first dump after
// a connect is still arriving, during which the changes are gathered into a
// single AllChanged instead of being reported one by one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/core/connection_observer.h"
#include "client/core/router_types.h"
#include "common/protocol_keywords.h"

namespace vexaport {

class CRouterModel;

enum class DispatchResult {
  Applied = 0,       // a device status block or a list, applied to the model
  Acknowledged = 1,  // "ACK": the server accepted the last block sent
  Refused = 2,       // "NAK": the server refused it
  Ignored = 3,       // no lines, or a header the client does not know
};

class ServerBlockApplier {
 public:
  // `observer` may be null: the model is still updated, nothing is reported.
  ServerBlockApplier(CRouterModel& model, ConnectionObserver* observer);

  // A connection was made: the server's first dump follows.
  void BeginInitialSync() { initialSync_ = true; }
  bool InInitialSync() const { return initialSync_; }

  // Applies one complete block, header line first, the empty line that ended
  // it left out. The header is compared ignoring case with nothing trimmed.
  // Body lines are split at their first blank into a signed decimal port
  // number and the value (blanks kept); a body line without a blank carries
  // no value and is passed over, as is a device status line without a colon.
  // Every value goes through the model's setters as coming from the server.
  DispatchResult Dispatch(const std::vector<std::u16string>& lines);

  // Called after every block Dispatch handled, in arrival order, with what
  // it was, its list (nullopt for the device status block, an answer or an
  // unknown header) and its lines: for readers that must know which list
  // came and whether it came before or after an answer, not only what it
  // changed (a label list that changed nothing reports no change).
  using DispatchHook =
      std::function<void(DispatchResult, std::optional<PortType>, const std::vector<std::u16string>& lines)>;
  void SetDispatchHook(DispatchHook hook) { dispatchHook_ = std::move(hook); }

 private:
  struct BodyLine {
    int32_t port;
    std::u16string_view value;
  };
  static std::vector<BodyLine> SplitBody(const std::vector<std::u16string>& lines);

  DispatchResult Apply(const std::vector<std::u16string>& lines, std::optional<PortType>& list);
  void ApplyDeviceStatus(const std::vector<std::u16string>& lines);
  void ApplyLabels(PortType list, const std::vector<BodyLine>& body);
  void ApplyDirections(const std::vector<BodyLine>& body);
  void ApplyRouting(PortType list, const std::vector<BodyLine>& body);
  void ApplyLocks(PortType list, const std::vector<BodyLine>& body);
  void Post(ChangeCode code);

  CRouterModel& model_;
  ConnectionObserver* const observer_;
  bool initialSync_ = true;  // communications thread only
  DispatchHook dispatchHook_;
};

}  // namespace vexaport
