// The steps of the schema history, held in a few files by the releases that added them. Internal to
// the migration runner (migrations.cpp).
#pragma once

#include <array>
#include <tuple>

#include "db/migrations.hpp"

namespace qp::db::migration_steps {

struct MigrationStep {
    const char* label;        // names the step in its "start" and "finish" failure messages
    const char* apply_label;  // names it in the "apply" message; only the foundation step differs
    const char* sql;
};

// Each step is the historical batch as the release that introduced it ran it: step 0 creates every
// table with only the columns no later step adds, later steps add columns in their own order. Changing
// a step changes what existing files look like, so steps are never edited, only appended (to the last
// group, or to a new one listed after it in the runner).
extern const std::array<MigrationStep, 1> kFoundationSteps;  // step 0
extern const std::array<MigrationStep, 4> kDomainSteps;      // steps 1 to 4
extern const std::array<MigrationStep, 4> kFeatureSteps;     // steps 5 to 8
extern const std::array<MigrationStep, 1> kAiAndBotSteps;    // step 9
extern const std::array<MigrationStep, 4> kRecentSteps;      // steps 10 to 13

static_assert(std::tuple_size_v<decltype(kFoundationSteps)> + std::tuple_size_v<decltype(kDomainSteps)> +
                  std::tuple_size_v<decltype(kFeatureSteps)> + std::tuple_size_v<decltype(kAiAndBotSteps)> +
                  std::tuple_size_v<decltype(kRecentSteps)> ==
              kMigrationStepCount);

}  // namespace qp::db::migration_steps
