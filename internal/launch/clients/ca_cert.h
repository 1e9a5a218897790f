#pragma once

// The organization's CA certificate as a file that snowsql can be pointed at.

#include <string>

#include "internal/service/records.h"
#include "lib/errors/error.h"

namespace quorvel::launch::clients {

// Writes the certificate to "<uuid>-ca.crt" in $TMPDIR (or /tmp) unless a file written less than
// 24 hours ago is there, and returns its path. The folder is shared with other users, so the file
// is never followed through a link and must belong to this user.
Result<std::string> ensureCert(const service::OrgDetails& orgDetails);

}  // namespace quorvel::launch::clients
