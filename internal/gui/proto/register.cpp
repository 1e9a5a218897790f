#include "internal/gui/proto/register.h"

#include <google/protobuf/descriptor.h>

#include "internal/gui/proto/common.pb.h"
#include "internal/gui/proto/daemon.grpc.pb.h"
#include "internal/gui/proto/daemon.pb.h"
#include "internal/gui/proto/gui.grpc.pb.h"
#include "internal/gui/proto/gui.pb.h"
#include "internal/gui/proto/tray.grpc.pb.h"
#include "internal/gui/proto/tray.pb.h"

namespace quorvel::gui::proto {

namespace {

// Referencing each file's descriptor table keeps its object in the link even when no message of
// the file is used (daemon.proto has none), so its static registration runs. Volatile, so that an
// optimised build cannot fold the null check below and drop the references with it.
const void* const volatile kTables[] = {
    &descriptor_table_internal_2fgui_2fproto_2fcommon_2eproto,
    &descriptor_table_internal_2fgui_2fproto_2ftray_2eproto,
    &descriptor_table_internal_2fgui_2fproto_2fgui_2eproto,
    &descriptor_table_internal_2fgui_2fproto_2fdaemon_2eproto,
};

}  // namespace

Status RegisterAll() {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const void* table : kTables) {
    if (table == nullptr) return Fail("missing descriptor table");
  }
  for (const char* file : kFiles) {
    if (pool->FindFileByName(file) == nullptr) return Fail(std::string("definition file not registered: ") + file);
  }
  for (const char* service : {::protos::GUI::service_full_name(), ::protos::Tray::service_full_name(),
                              ::protos::Daemon::service_full_name()}) {
    if (pool->FindServiceByName(service) == nullptr) return Fail(std::string("service not registered: ") + service);
  }
  return {};
}

}  // namespace quorvel::gui::proto
