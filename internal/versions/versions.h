#pragma once

// The version information of this build (name, version, date, CLI version, About texts) and the
// update check against the download server. Immutable after construction; copy freely.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::versions {

// Outcome of an update check: whether a newer release exists, the remote version text (empty
// when it could not be fetched) and the failure, if any. A parse failure still carries the text.
struct UpdateCheck {
  bool has_update = false;
  std::string remote_version;
  std::optional<Error> error;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual const std::string& AppName() const = 0;
  virtual const std::string& BuiltAt() const = 0;
  virtual const std::string& CLIVersion() const = 0;
  // The release archive for this build's OS and architecture.
  virtual std::string DownloadURL() const = 0;
  // Fetches the latest version from the download server (bounded by the request time-out).
  virtual UpdateCheck HasUpdate() const = 0;
  virtual const std::string& LocalVersion() const = 0;
  virtual const std::string& Message() const = 0;
  virtual const std::string& Title() const = 0;
};

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::seconds(10);

// The download server this build was configured with.
const std::string& DefaultDownloadServer();

struct Options {
  std::string download_server = DefaultDownloadServer();               // base URL, no trailing "/"
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;  // the whole exchange
};

class Versions final : public Manager {
 public:
  Versions(std::string app_name, std::string local_version, std::string built_at, std::string cli_version,
           std::string title, std::string message, Options options = {});

  const std::string& AppName() const override { return app_name_; }
  const std::string& BuiltAt() const override { return built_at_; }
  const std::string& CLIVersion() const override { return cli_version_; }
  std::string DownloadURL() const override;
  UpdateCheck HasUpdate() const override;
  const std::string& LocalVersion() const override { return local_version_; }
  const std::string& Message() const override { return message_; }
  const std::string& Title() const override { return title_; }

 private:
  Result<std::string> fetchRemoteVersion() const;

  std::string app_name_;
  std::string local_version_;
  std::string built_at_;
  std::string cli_version_;
  std::string title_;
  std::string message_;
  Options options_;
};

Versions New(std::string appName, std::string localVersion, std::string builtAt, std::string cliVersion,
             std::string title, std::string message, Options options = {});

// The operating system and processor architecture this build targets ("linux", "amd64").
std::string_view TargetOS();
std::string_view TargetArch();

}  // namespace quorvel::versions
