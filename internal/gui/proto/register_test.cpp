/*
 * Checks, after RegisterAll, that the generated descriptor pool holds the Daemon, Tray and GUI
 * services with their file, methods, streaming kind and input types, and that ServiceMetadata and
 * IPAddressType keep the expected field numbers, names and values.
 */
#include "internal/gui/proto/register.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

namespace {

TEST(RegisterAll, PutsEveryFileAndServiceInThePool) {
  // ASSERT ends the test at once if registration fails, since every lookup below would then fail
  // for that one reason.
  ASSERT_TRUE(quorvel::gui::proto::RegisterAll().has_value());

  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* daemon = pool->FindServiceByName("protos.Daemon");
  ASSERT_NE(daemon, nullptr);
  EXPECT_EQ(daemon->file()->name(), "internal/gui/proto/daemon.proto");
  EXPECT_NE(daemon->FindMethodByName("Subscribe"), nullptr);

  const auto* tray = pool->FindServiceByName("protos.Tray");
  ASSERT_NE(tray, nullptr);
  const auto* action = tray->FindMethodByName("Action");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->input_type()->full_name(), "protos.ActionRequest");
  // Tray's Subscribe must be declared as sending a stream of replies to one request.
  EXPECT_TRUE(tray->FindMethodByName("Subscribe")->server_streaming());

  const auto* gui = pool->FindServiceByName("protos.GUI");
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->FindMethodByName("Close")->input_type()->full_name(), "google.protobuf.Empty");
}

TEST(RegisterAll, KeepsTheFieldNumbersAndJsonNames) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* metadata = pool->FindMessageTypeByName("protos.ServiceMetadata");
  ASSERT_NE(metadata, nullptr);
  struct Case {
    int number;
    const char* name;
    const char* json;
  };
  // Each case pins a field number to its name and JSON name; gaps between the numbers are fields
  // these cases do not check.
  for (const Case& c : {Case{2, "name", "name"}, Case{9, "upstream_port", "upstreamPort"}, Case{12, "tags", "tags"},
                        Case{13, "public_ips", "publicIps"}, Case{15, "ipv4_address", "ipv4Address"},
                        Case{17, "snowflake_client", "snowflakeClient"}}) {
    const auto* field = metadata->FindFieldByNumber(c.number);
    ASSERT_NE(field, nullptr) << c.name;
    EXPECT_EQ(field->name(), c.name);
    // The JSON name is the lower camel case form of the field name, e.g. upstream_port gives
    // upstreamPort.
    EXPECT_EQ(field->json_name(), c.json);
  }
  const auto* type = pool->FindEnumTypeByName("protos.IPAddressType");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->FindValueByName("IPV6")->number(), 1);
}

}  // namespace
