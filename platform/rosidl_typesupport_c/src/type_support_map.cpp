#include "rosidl_typesupport_c/type_support_map.h"

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rcpputils/find_library.hpp"
#include "rcpputils/shared_library.hpp"
#include "rcutils/error_handling.h"

namespace
{

// Slots are filled at most once; the lock keeps two first uses of the same entry from
// loading the library twice and leaking one of the copies.
std::mutex & slot_mutex()
{
  static std::mutex mutex;
  return mutex;
}

// A failed lookup replaces whatever error was pending: the caller is told about this call.
void set_error(const std::string & message)
{
  rcutils_reset_error();
  RCUTILS_SET_ERROR_MSG(message.c_str());
}

// Every library loaded for a slot, by path, for the life of the process. The slots live in
// the dispatching type-support library, which a program that found it by name (a generic
// publisher, the command line) may unload: its handles would then be lost, and a reload
// would open the same library again. Held here, a library is opened once and stays
// reachable. Called with the slot lock held.
std::map<std::string, rcpputils::SharedLibrary *> & loaded_libraries()
{
  static auto * libraries = new std::map<std::string, rcpputils::SharedLibrary *>();
  return *libraries;
}

rcpputils::SharedLibrary * load_library(const char * package_name, const char * identifier)
{
  const std::string library_name = std::string(package_name) + "__" + identifier;
  const std::string path = rcpputils::find_library_path(library_name);
  if (path.empty()) {
    set_error(
      "Could not find library 'lib" + library_name +
      ".so' in the directories of LD_LIBRARY_PATH");
    return nullptr;
  }
  auto & libraries = loaded_libraries();
  const auto known = libraries.find(path);
  if (known != libraries.end()) {
    return known->second;
  }
  try {
    return libraries[path] = new rcpputils::SharedLibrary(path);
  } catch (const std::exception & e) {
    set_error("Could not load library '" + path + "': " + e.what());
  } catch (...) {
    set_error("Could not load library '" + path + "'");
  }
  return nullptr;
}

}  // namespace

void * rosidl_typesupport_c__get_getter_symbol(
  const type_support_map_t * map, const char * identifier)
{
  if (map == nullptr || identifier == nullptr) {
    set_error("Type-support map or identifier is null");
    return nullptr;
  }
  for (size_t i = 0; i < map->size; ++i) {
    if (std::strcmp(map->typesupport_identifier[i], identifier) != 0) {
      continue;
    }
    rcpputils::SharedLibrary * library = nullptr;
    {
      std::lock_guard<std::mutex> lock(slot_mutex());
      if (map->data[i] == nullptr) {
        map->data[i] = load_library(map->package_name, identifier);
      }
      library = static_cast<rcpputils::SharedLibrary *>(map->data[i]);
    }
    if (library == nullptr) {
      return nullptr;  // error already set by load_library
    }
    const char * symbol = map->symbol_name[i];
    try {
      if (!library->has_symbol(symbol)) {
        set_error(
          std::string("Library '") + library->get_library_path() + "' has no symbol '" +
          symbol + "'");
        return nullptr;
      }
      return library->get_symbol(symbol);
    } catch (const std::exception & e) {
      set_error(std::string("Could not look up symbol '") + symbol + "': " + e.what());
      return nullptr;
    }
  }
  set_error(
    std::string("Type-support identifier '") + identifier +
    "' is not available for this interface of package '" + map->package_name + "'");
  return nullptr;
}
