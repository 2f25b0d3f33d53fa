// The release document an update endpoint answers with: reading it, and
// choosing the package for a platform. Pure functions of their input.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/result.hpp"
#include "trellis/semver.hpp"
#include "trellis/update_descriptor.hpp"

namespace trellis {

struct ReleasePackage {
  std::string url;        // absolute URL, serialised after parsing
  std::string signature;
};

struct ReleaseDocument {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Exactly one of the two is set: the per-platform packages, or, when the
  // document has no "platforms", the one package for every platform.
  std::optional<std::map<std::string, ReleasePackage>> platforms;
  std::optional<ReleasePackage> package;
};

// Members other than those the updater reads are ignored; a JSON null counts
// as an absent member.
Result<ReleaseDocument> parse_release_document(std::string_view body);

struct ChosenPackage {
  std::string platform_key;  // empty when the document has one package for all
  ReleasePackage package;
};

// The first of target.platform_keys() that the document holds; without
// "platforms", its one package, for an install directory only.
Result<ChosenPackage> choose_package(const ReleaseDocument& doc, const UpdateTarget& target);

// An RFC 3339 date-time ("2024-05-01T12:30:00Z", "...T12:30:00.5+08:00"),
// with the calendar checked (no 30 February).
bool is_rfc3339_date_time(std::string_view text);

}  // namespace trellis
