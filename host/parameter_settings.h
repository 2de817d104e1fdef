// "--set NAME=VALUE" for the kv30-host commands: a parameter found by its exact name, a value
// in 0..1, sent through the plug-in's setParameter as a host's automation would be.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host.h"

namespace kv30::host {

struct ParameterSetting {
  std::string name;
  double value = 0.0;
};

// Parses "NAME=VALUE"; nullopt with `error` set for a missing '=' or a value that is not a
// number in 0..1.
inline std::optional<ParameterSetting> parseParameterSetting(const std::string& text, std::string& error) {
  const std::size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) {
    error = "expected NAME=VALUE, got '" + text + "'";
    return std::nullopt;
  }
  std::optional<double> value = parseNumber(text.substr(equals + 1));
  if (!value || !(*value >= 0.0 && *value <= 1.0)) {
    error = "value of '" + text.substr(0, equals) + "' must be a number from 0 to 1";
    return std::nullopt;
  }
  return ParameterSetting{text.substr(0, equals), *value};
}

// Applies every setting; false with `error` naming the first parameter the module lacks.
inline bool applyParameterSettings(Instance& instance, const std::vector<ParameterSetting>& settings,
                                   std::string& error) {
  vst::AEffect* effect = instance.effect();
  for (const ParameterSetting& setting : settings) {
    int found = -1;
    for (int index = 0; index < effect->numParams && found < 0; ++index)
      if (instance.parameterName(index) == setting.name) found = index;
    if (found < 0) {
      error = "the module has no parameter named '" + setting.name + "'";
      return false;
    }
    effect->setParameter(effect, found, static_cast<float>(setting.value));
  }
  return true;
}

}  // namespace kv30::host
