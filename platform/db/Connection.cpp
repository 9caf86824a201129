/*
 * Keeps a connection's settings and its open provider session, and reads provider-specific options
 * out of "Provider.Name=Value" texts. SetConnected opens through the provider that ProviderName
 * names, and Session opens on demand, so callers need not call Open first.
 */
#include "platform/db/Connection.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "platform/db/Error.h"
#include "platform/db/Param.h"
#include "platform/db/Provider.h"

namespace db {

// The client's lock time-out when no option sets it.
constexpr int kDefaultLockTimeoutMs = 2000;
// The login time-out when no option sets it: the usual default of database clients.
constexpr std::chrono::seconds kDefaultConnectionTimeout{15};

namespace {
// A whole number option's value; throws DatabaseError naming the option.
int OptionNumber(const std::string& text, std::string_view option, int minimum) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must consume the whole text, so "2000ms" or " 15" is refused, as is a value too
  // large for int.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < minimum) {
    throw DatabaseError("Invalid option SQL Server." + std::string(option) + "=" + text);
  }
  return value;
}
}  // namespace

// Works only where /proc/self/exe exists; the constructor calls it, so building a Connection
// throws when it cannot be read.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw DatabaseError("Cannot find the program's folder: " + error.message());
  return exe.parent_path();
}

Connection::Connection() : DataFolder(ProgramFolder()) {}

Connection::~Connection() = default;

void Connection::SetConnected(bool connected) {
  if (!connected) {
    session_.reset();
    return;
  }
  // Already open: changed settings wait for a Close and a new open.
  if (session_) return;
  // ProviderName must match a constant exactly, letter case included.
  if (ProviderName == kSqlServerProvider) {
    session_ = OpenSqlServerSession(*this);
  } else if (ProviderName == kSqliteProvider) {
    session_ = OpenSqliteSession(*this);
  } else {
    throw DatabaseError("Unknown database provider '" + ProviderName + "'");
  }
}

bool Connection::Connected() const { return session_ != nullptr; }

std::optional<std::string> Connection::SpecificOption(std::string_view provider,
                                                      std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& option : SpecificOptions) {
    const auto equals = option.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(option).substr(0, equals);
    // The length check comes first, so the comparisons below stay inside the key. The loop never
    // breaks, so the last matching option wins; texts without "=" are skipped, and an empty value
    // is returned as empty.
    if (key.size() != provider.size() + 1 + name.size()) continue;
    if (key.substr(0, provider.size()) != provider || key[provider.size()] != '.') continue;
    if (!SameName(key.substr(provider.size() + 1), name)) continue;
    value = option.substr(equals + 1);
  }
  return value;
}

int Connection::LockTimeoutMs() const {
  const auto text = SpecificOption(kSqlServerProvider, "LockTimeout");
  // Any int, negative too, is accepted. Text that is not a number throws rather than falling back
  // to the default.
  return text ? OptionNumber(*text, "LockTimeout", std::numeric_limits<int>::min()) : kDefaultLockTimeoutMs;
}

std::chrono::seconds Connection::ConnectionTimeout() const {
  const auto text = SpecificOption(kSqlServerProvider, "ConnectionTimeout");
  // At least one second; zero or less throws.
  return text ? std::chrono::seconds(OptionNumber(*text, "ConnectionTimeout", 1)) : kDefaultConnectionTimeout;
}

// May throw DatabaseError from opening.
ProviderSession& Connection::Session() {
  SetConnected(true);
  return *session_;
}

}  // namespace db
