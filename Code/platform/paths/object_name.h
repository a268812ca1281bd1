// The name of a pipe ("\\.\pipe\NAME") or of a global object ("Global\NAME")
// together with who may make it. Shared names (the client's pipes and
// locks) live in the run folder's 01777 folders, where every local user
// may make names. The names a root service serves or holds live in a
// folder only the run folder's owner may write, so no user can take them
// before the service starts. The scope travels with the name's constant:
// a server and its clients always look in the same folder, and this layer
// knows no name of the system.
#pragma once

#include <string>
#include <string_view>

namespace platform::paths {

enum class NameScope { Shared, Service };

struct ObjectName {
  constexpr ObjectName(const char* text, NameScope where = NameScope::Shared) : name(text), scope(where) {}
  constexpr ObjectName(std::string_view text, NameScope where = NameScope::Shared) : name(text), scope(where) {}
  ObjectName(const std::string& text) : name(text) {}

  std::string_view name;
  NameScope scope = NameScope::Shared;
};

}  // namespace platform::paths
