// Semantic versions: strict parsing of the "MAJOR.MINOR.PATCH[-PRE][+BUILD]"
// text form and a total order. Header-only because the package information
// of every application carries one, and the core must not link the updater.
//
// The order is precedence first; when two versions have equal precedence,
// their build metadata decides, so that a rebuild (0.13.1+2) sorts after the
// build it replaces (0.13.1). Versions that differ only in how a numeric
// build identifier is written ("+01" and "+1") compare equal.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/result.hpp"

namespace trellis {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build-metadata identifiers, in order

  static Result<SemVer> parse(std::string_view text);

  // The text form; parse(to_string()) gives back an equal version.
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

namespace semver_detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

inline bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

inline std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

inline Result<std::uint64_t> parse_core_number(std::string_view s, const char* what) {
  if (!is_numeric(s)) return fail(std::string("the ") + what + " version is not a number");
  if (s.size() > 1 && s[0] == '0') return fail(std::string("the ") + what + " version has a leading zero");
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return fail(std::string("the ") + what + " version is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Numeric identifiers may be longer than any integer type, so they are
// compared as digit strings without their leading zeros.
inline std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

inline std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_numeric(a);
  const bool bn = is_numeric(b);
  if (an && bn) return compare_numeric(a, b);
  if (an) return std::strong_ordering::less;
  if (bn) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

inline std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                                const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

inline Status parse_identifiers(std::string_view text, bool pre_release, std::vector<std::string>& out) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  for (std::string_view id : split_dots(text)) {
    if (id.empty()) return fail(std::string("an empty ") + what + " identifier");
    for (char c : id) {
      if (!is_identifier_char(c)) return fail(std::string("a ") + what + " identifier holds an invalid character");
    }
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return fail("a numeric pre-release identifier has a leading zero");
    }
    out.emplace_back(id);
  }
  return {};
}

inline std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace semver_detail

inline Result<SemVer> SemVer::parse(std::string_view text) {
  using namespace semver_detail;
  SemVer v;
  std::string_view rest = text;
  std::string_view build_text, pre_text;
  bool has_build = false, has_pre = false;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return fail("a version needs exactly major, minor and patch: \"" + std::string(text) + "\"");
  auto major = parse_core_number(core[0], "major");
  if (!major) return fail(major.error().message + ": \"" + std::string(text) + "\"");
  auto minor = parse_core_number(core[1], "minor");
  if (!minor) return fail(minor.error().message + ": \"" + std::string(text) + "\"");
  auto patch = parse_core_number(core[2], "patch");
  if (!patch) return fail(patch.error().message + ": \"" + std::string(text) + "\"");
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    if (auto s = parse_identifiers(pre_text, true, v.pre); !s) {
      return fail(s.error().message + ": \"" + std::string(text) + "\"");
    }
  }
  if (has_build) {
    if (auto s = parse_identifiers(build_text, false, v.build); !s) {
      return fail(s.error().message + ": \"" + std::string(text) + "\"");
    }
  }
  return v;
}

inline std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out.append("-").append(semver_detail::join(pre));
  if (!build.empty()) out.append("+").append(semver_detail::join(build));
  return out;
}

inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  using namespace semver_detail;
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases, so an empty list is the larger.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // For build metadata an empty list is the smaller: 0.13.1 < 0.13.1+2.
  return compare_identifiers(a.build, b.build);
}

}  // namespace trellis
