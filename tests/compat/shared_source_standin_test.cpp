#include <gtest/gtest.h>

#include "compat/compatibility_standin.hpp"
#include "gradle/project_model.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;

namespace {

TEST(CompatibilityStandin, WithholdsASharedSourceWhoseConsumersDisagree) {
  const std::string text = "kotlinVersion=1.9.0\n";
  qr::gradle::ProjectModel model;
  auto& scan = model.scans["gradle.properties"];
  scan.path = "gradle.properties";
  scan.content = text;
  // Both pins point at bytes 14 to 19, which is the "1.9.0" after the 14-character
  // "kotlinVersion=", so they share one source.
  for (const char* name : {"x:a", "x:b"})
    qr::gradle::record_tool_pin(scan, name, "1.9.0", qr::gradle::ByteRange{14, 19}, DependencySection::Maven);

  qr::compat::PlannedEdits plan;
  // x:a wants 1.9.10 and x:b wants 1.9.20, and the one shared byte range can hold only one of
  // them.
  plan["gradle.properties"] = {{"x:a", "1.9.0", "1.9.10", DependencySection::Maven},
                               {"x:b", "1.9.0", "1.9.20", DependencySection::Maven}};
  qr::compat::ManifestTexts notes, reasons;
  qr::compat::check_project_compatibility_standin(model, plan, notes, reasons, false, {});
  EXPECT_TRUE(plan["gradle.properties"].empty());
  EXPECT_EQ(reasons["gradle.properties"], qr::gradle::kReasonSharedConflict);
}

}  // namespace
