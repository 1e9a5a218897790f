/*
 * Turns an outcome option's text into an Outcome: either a reject status for the device
 * authorization request, or a list of poll steps. The name before the first colon chooses the
 * form, and the text after it is a count, an HTTP status or a comma-separated script. Each failure
 * comes back as an error naming the text that was refused.
 */
#include "tools/sim-cloud/outcome.h"

#include <charconv>

#include "lib/text/text.h"

namespace quorvel::simcloud {
namespace {

Result<int> Number(std::string_view text) {
  int value = 0;
  // from_chars refuses leading spaces and a '+', and the whole text must be used, so an empty
  // count is an error too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0)
    return Fail("bad number \"" + std::string(text) + "\"");
  return value;
}

Result<int> HttpStatus(std::string_view text) {
  auto status = Number(text);
  if (!status || *status < 100 || *status > 599) return Fail("bad HTTP status \"" + std::string(text) + "\"");
  return status;
}

Step Word(std::string_view word) { return Step{Step::Kind::Status, std::string(word), 0}; }

Result<Step> ParseStep(std::string_view text) {
  if (text.empty()) return Fail("empty step");
  if (text == "no-email") return Step{Step::Kind::NoEmail, "", 0};
  if (text == "garbage") return Step{Step::Kind::Garbage, "", 0};
  if (text == "hang") return Step{Step::Kind::Hang, "", 0};
  // Three digits are read as an HTTP status: "404" gives Http 404, while "099" is refused. Four
  // digits, such as "1234", fall through and become a status word.
  if (text.size() == 3 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    auto status = HttpStatus(text);
    if (!status) return std::unexpected(status.error());
    return Step{Step::Kind::Http, "", *status};
  }
  return Word(text);
}

// K "waiting" polls, then `last`.
Result<Outcome> AfterWaiting(std::string_view count, Step last) {
  Outcome outcome;
  // An empty count gives no waiting steps, so "approve:" behaves like "approve". "approve:2" gives
  // waiting, waiting, authorized.
  if (!count.empty()) {
    auto k = Number(count);
    if (!k) return std::unexpected(k.error());
    outcome.polls.assign(static_cast<size_t>(*k), Word("waiting"));
  }
  outcome.polls.push_back(std::move(last));
  return outcome;
}

}  // namespace

Result<Outcome> ParseOutcome(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view argument = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  const bool has_argument = colon != std::string_view::npos;

  if (name == "approve") return AfterWaiting(argument, Word("authorized"));
  if (name == "refuse") return AfterWaiting(argument, Word("not_authorized"));
  if (name == "no-email") return AfterWaiting(argument, Step{Step::Kind::NoEmail, "", 0});
  // wait and hang take no argument, so "wait:3" reaches the unknown-outcome error.
  if (name == "wait" && !has_argument) return Outcome{std::nullopt, {Word("waiting")}};
  if (name == "hang" && !has_argument) return Outcome{std::nullopt, {Step{Step::Kind::Hang, "", 0}}};
  if (name == "reject" || name == "fail") {
    // Without a colon the argument is empty, so a bare "reject" or "fail" is refused here as a bad
    // HTTP status.
    auto status = HttpStatus(argument);
    if (!status) return std::unexpected(status.error());
    // A reject has no poll steps at all.
    if (name == "reject") return Outcome{*status, {}};
    return Outcome{std::nullopt, {Step{Step::Kind::Http, "", *status}}};
  }
  // An empty script is refused, and any bad piece stops the whole parse.
  if (name == "script" && !argument.empty()) {
    Outcome outcome;
    for (const std::string_view piece : text::Split(argument, ',')) {
      auto step = ParseStep(piece);
      if (!step) return std::unexpected(step.error());
      outcome.polls.push_back(std::move(*step));
    }
    return outcome;
  }
  return Fail("unknown outcome \"" + std::string(text) + "\"");
}

}  // namespace quorvel::simcloud
