// Which packages are provider-templated: their resources carry text the provider renders
// itself, so the preprocessor must leave their block scalars alone. The list comes from the
// environment when set there, else from the project's YAML text, read by a line scan so that a
// text that is still a Jinja template can be read too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// Package names in the order found, duplicates kept; an empty list switches protection off.
using ProviderTemplatedPackages = std::vector<std::string>;

// The environment variable that, when set, decides the list alone.
inline constexpr const char* kProviderTemplatedPackagesVariable =
    "ZELKOR_YAML_PROVIDER_TEMPLATED_PACKAGES";

// The list, in the order found, duplicates kept. Never fails.
ProviderTemplatedPackages provider_templated_packages(std::string_view yaml_text);

// The names of the variable's value: cut at ",", each piece trimmed, empty pieces dropped.
ProviderTemplatedPackages packages_from_variable(std::string_view value);

// The names under runtime / options / providerTemplatedPackages of a YAML text.
ProviderTemplatedPackages packages_from_yaml_text(std::string_view yaml_text);

}  // namespace zelkor::core
