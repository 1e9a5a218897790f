#pragma once

// Checks and encodings for values from outside (resource, host and database names chosen by
// whoever administers an organization) before they go into a client's command line or
// connection file. A value either fits its place exactly or is refused with an error naming it.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::launch::clients::safetext {

// Refuses text that is not UTF-8 or holds a control character (NUL, C0, DEL, C1) or a
// character XML cannot hold: such text cuts argument lists, forges log lines and breaks files.
// `what` names the value in the error ("invalid database name \"a\\nb\": ...").
Status CheckText(std::string_view what, std::string_view value);

// CheckText, and no leading "-", for a value that is a program argument of its own and would
// otherwise be read as an option.
Status CheckArgument(std::string_view what, std::string_view value);

// A host name (labels of letters, digits, "-" and "_" joined by dots, none starting with "-")
// or an IPv4 or IPv6 address literal.
Status CheckHost(std::string_view host);

// 0 to 65535.
Status CheckPort(int port);

// A URL scheme: a letter, then letters, digits, "+", "-" or ".".
Status CheckURLScheme(std::string_view scheme);

// The host as a URL's authority writes it: an IPv6 literal in brackets, anything else as it is.
std::string URLHost(std::string_view host);

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") as %XX.
std::string PercentEncode(std::string_view value);

}  // namespace quorvel::launch::clients::safetext
