#include "platform/ui/server/UploadRoute.h"

#include <Poco/Net/MediaType.h>

#include <cstdint>
#include <exception>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/server/EventRoutes.h"
#include "platform/ui/server/MultipartParts.h"
#include "platform/ui/server/RequestOrigin.h"
#include "platform/ui/server/SessionTurn.h"
#include "platform/ui/server/UploadReceiver.h"

namespace ui::server {
namespace {

namespace net = Poco::Net;
using nlohmann::json;

// Most bytes of an answered upload's rest that are read and dropped before its connection closes.
constexpr std::size_t kUnreadBodyDiscardLimit = 32 << 20;

// Ends the reading of an upload early with the answer to give.
struct StopReading {
  Reply reply;
};

// Reads on and drops at most `limit` bytes of a stream, or until it ends or fails.
void DiscardAtMost(std::istream& in, std::size_t limit) {
  char buffer[8192];
  std::size_t discarded = 0;
  while (discarded < limit && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
    discarded += static_cast<std::size_t>(in.gcount());
  }
}

// Answers an upload whose body is left unread at least in part, and closes its connection. The
// answer goes out first; then the rest of the body is read and dropped, up to a limit, because a
// client still sending would otherwise meet a reset connection instead of reading the answer.
void SendUnread(net::HTTPServerRequest& request, net::HTTPServerResponse& response, const Reply& reply) {
  response.setKeepAlive(false);
  Replies::Send(response, reply);
  try {
    DiscardAtMost(request.stream(), kUnreadBodyDiscardLimit);
  } catch (const std::exception&) {
    // The client is gone or stalled: the connection closes either way.
  }
}

// The multipart boundary of the request, or empty when it is no multipart/form-data with one.
std::string Boundary(const net::HTTPServerRequest& request) {
  try {
    const net::MediaType type(request.getContentType());
    if (type.matches("multipart", "form-data") && type.hasParameter("boundary")) {
      return type.getParameter("boundary");
    }
  } catch (const Poco::Exception&) {
  }
  return {};
}

// The upload's event part; throws StopReading with the answer that says what is wrong with it.
ParsedEvent ParseEventPart(const std::string& text) {
  auto parsed = ParseEvent(text);
  if (Reply* malformed = std::get_if<Reply>(&parsed)) throw StopReading{std::move(*malformed)};
  return std::move(std::get<ParsedEvent>(parsed));
}

// Before an upload's files arrive: its answer when it is settled or refused, which is then stored
// as a handled event's would be; otherwise nullopt with `allowance` set.
std::optional<Reply> CheckFileTarget(SessionTable& table, SessionSlot& slot, const ParsedEvent& parsed,
                                     TUniGUISession::TFileAllowance& allowance) {
  SessionTurn turn(table, slot, parsed.seq);
  if (turn.Settled()) return turn.Settled();
  try {
    allowance = turn.Session().FileAllowance(parsed.event);
    return std::nullopt;
  } catch (const ERefused& refused) {
    return turn.Record(json{{"refused", refused.what()}});
  }
}

// The answer to an upload refused with `text` in its session's turn, stored as a handled event's.
Reply Refuse(SessionTable& table, SessionSlot& slot, std::uint64_t seq, const std::string& text) {
  return SessionTurn(table, slot, seq).Run([&](TUniGUISession&) -> json { throw ERefused(text); });
}

}  // namespace

void UploadHandler::Serve(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
  const EventInProgress counted(state_.eventsInProgress);
  if (!FromOwnPage(request, kSessionHeader)) {
    SendUnread(request, response, Replies::NotOwnPage());
    return;
  }
  const auto slot = state_.sessions.Find(request.get(kSessionHeader, ""));
  if (slot == nullptr) {
    SendUnread(request, response, Replies::SessionEnded());
    return;
  }
  const std::string boundary = Boundary(request);
  if (boundary.empty()) {
    SendUnread(request, response,
               Replies::BadRequest("An upload must be multipart/form-data with a boundary"));
    return;
  }

  slot->Touch();
  UploadReceiver upload(slot->cacheFolder, *slot);
  std::size_t part = 0;  // the part being read, from 1
  std::string eventText;
  std::optional<ParsedEvent> parsed;
  TUniGUISession::TFileAllowance allowance;
  // The event part has ended: its target is checked before any other part is read.
  const auto checkEvent = [&] {
    parsed = ParseEventPart(eventText);
    if (auto refusal = CheckFileTarget(state_.sessions, *slot, *parsed, allowance)) {
      throw StopReading{std::move(*refusal)};
    }
  };
  try {
    TMultipartParts parts(request.stream(), boundary);
    parts.Read(
        [&](const TMultipartPartHeader& header) -> TMultipartParts::TSink {
          if (part == 1) {
            if (header.Name != "event" || header.HasFileName)
              throw StopReading{Replies::UploadEventNotFirst()};
            return [&eventText](std::string_view piece) {
              if (eventText.size() + piece.size() > kMaxEventBody)
                throw EUniGUIError("The event part is too large");
              eventText.append(piece);
            };
          }
          if (!header.HasFileName) return nullptr;  // counted, but not ours
          return upload.StartFile(header.ContentType.empty() ? "application/octet-stream"
                                                             : header.ContentType);
        },
        [&](std::size_t number) {
          part = number;
          upload.FinishFile();
          if (number == 2) checkEvent();
          // Every part counts, files or not: a message of many small parts is cut off at its first
          // part too many.
          if (number > allowance.MaxFiles + 1) {
            throw StopReading{Refuse(state_.sessions, *slot, parsed->seq, allowance.TooManyText)};
          }
        });
    upload.FinishFile();
    if (part == 0) throw StopReading{Replies::UploadEventNotFirst()};
    if (!parsed) parsed = ParseEventPart(eventText);
  } catch (StopReading& stop) {
    // The rest of the body, if any, stays unread: the connection cannot be used again.
    upload.DeleteAll();
    SendUnread(request, response, stop.reply);
    return;
  } catch (const std::exception& error) {
    // Where the body stopped being read is unknown: the connection cannot be used again.
    upload.DeleteAll();
    if (slot->ended) {
      SendUnread(request, response, Replies::SessionEnded());
    } else if (dynamic_cast<const EStoreError*>(&error) != nullptr) {
      SendUnread(request, response,
                 Replies::ServerError(std::string("The upload could not be stored: ") + error.what()));
    } else if (dynamic_cast<const EUniGUIError*>(&error) != nullptr) {
      SendUnread(request, response, Replies::BadRequest(std::string("Malformed upload: ") + error.what()));
    } else {
      // The stream's own failure (its framing, a time-out): told in our words, not the library's.
      SendUnread(request, response, Replies::BadRequest("The upload could not be read to its end"));
    }
    return;
  }

  // Checked again in the session's turn: the session may have changed while the files arrived. The
  // turn ends with this statement.
  const Reply reply = SessionTurn(state_.sessions, *slot, parsed->seq).Run([&](TUniGUISession& session) {
    return session.HandleFileEvent(parsed->event, upload.Files());
  });
  // Files of a refused, replayed or stale request are not kept; taken files have moved on.
  upload.DeleteAll();
  Replies::Send(response, reply);
}

}  // namespace ui::server
