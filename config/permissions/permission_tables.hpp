// Sorrelkite's compiled-in permission tables: the vocabulary of every module
// and extension the shell carries, and no grants, since the configuration
// declares no capability.
#pragma once

#include "trellis/permissions.hpp"

trellis::PermissionTables build_permission_tables();
