#include "ros2cli/argument_parser.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

namespace ros2cli
{

ArgumentParser::ArgumentParser(std::string prog, std::string description)
: prog_(std::move(prog)), description_(std::move(description))
{
  options_.push_back({{"-h", "--help"}, "help", "", "show this help message and exit", false, {}});
}

namespace
{

std::string key_of(const std::vector<std::string> & names)
{
  std::string chosen = names.front();
  for (const auto & name : names) {
    if (name.rfind("--", 0) == 0) {
      chosen = name;
      break;
    }
  }
  while (!chosen.empty() && chosen.front() == '-') {
    chosen.erase(0, 1);
  }
  for (char & c : chosen) {
    if (c == '-') {
      c = '_';
    }
  }
  return chosen;
}

}  // namespace

void ArgumentParser::add_flag(const std::vector<std::string> & names, const std::string & help)
{
  options_.push_back({names, key_of(names), "", help, false, {}});
}

void ArgumentParser::add_option(
  const std::vector<std::string> & names, const std::string & metavar, const std::string & help,
  std::optional<std::string> default_value)
{
  options_.push_back({names, key_of(names), metavar, help, true, std::move(default_value)});
}

void ArgumentParser::add_positional(const std::string & name, const std::string & help,
  bool required)
{
  positionals_.push_back({name, help, required});
}

void ArgumentParser::add_remainder(const std::string & name, const std::string & help)
{
  remainder_spec_ = Positional{name, help, false};
}

const ArgumentParser::Option * ArgumentParser::find_option(const std::string & name) const
{
  for (const auto & option : options_) {
    for (const auto & candidate : option.names) {
      if (candidate == name) {
        return &option;
      }
    }
  }
  return nullptr;
}

std::string ArgumentParser::usage() const
{
  std::string out = "usage: " + prog_;
  for (const auto & option : options_) {
    out += " [" + option.names.front() + (option.takes_value ? " " + option.metavar : "") + "]";
  }
  for (const auto & positional : positionals_) {
    out += positional.required ? " " + positional.name : " [" + positional.name + "]";
  }
  if (remainder_spec_) {
    out += " ...";
  }
  return out;
}

std::string ArgumentParser::help_text() const
{
  std::ostringstream out;
  out << usage() << "\n\n" << description_ << "\n";
  if (!positionals_.empty() || remainder_spec_) {
    out << "\npositional arguments:\n";
    for (const auto & positional : positionals_) {
      out << "  " << positional.name << "\n      " << positional.help << "\n";
    }
    if (remainder_spec_) {
      out << "  " << remainder_spec_->name << "\n      " << remainder_spec_->help << "\n";
    }
  }
  out << "\noptions:\n";
  for (const auto & option : options_) {
    std::string names;
    for (const auto & name : option.names) {
      names += (names.empty() ? "" : ", ") + name +
        (option.takes_value ? " " + option.metavar : "");
    }
    out << "  " << names << "\n      " << option.help;
    if (option.default_value) {
      out << " (default: " << *option.default_value << ")";
    }
    out << "\n";
  }
  if (!epilog_.empty()) {
    out << "\n" << epilog_ << "\n";
  }
  return out.str();
}

int ArgumentParser::error(const std::string & message) const
{
  std::cerr << usage() << "\n" << prog_ << ": error: " << message << std::endl;
  return 2;
}

bool ArgumentParser::parse(const Arguments & arguments, int & exit_code)
{
  size_t positional_index = 0;
  std::vector<std::string> unrecognized;
  bool only_positionals = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string & argument = arguments[i];
    // Once the positionals are there, everything else belongs to the remainder as it is
    // ("--" and options of the program that `ros2 run` starts included).
    if (remainder_spec_ && positional_index >= positionals_.size()) {
      remainder_.assign(arguments.begin() + static_cast<long>(i), arguments.end());
      break;
    }
    // A negative number is a value, unless it is itself an option name ("-1" of pub).
    const bool looks_like_option = !only_positionals && argument.size() > 1 &&
      argument[0] == '-' &&
      (find_option(argument.substr(0, argument.find('='))) != nullptr ||
      !parse_double(argument).has_value());
    if (!only_positionals && argument == "--") {
      only_positionals = true;
      continue;
    }
    if (looks_like_option) {
      std::string name = argument;
      std::optional<std::string> inline_value;
      const auto equals = argument.find('=');
      if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
        name = argument.substr(0, equals);
        inline_value = argument.substr(equals + 1);
      }
      const Option * option = find_option(name);
      if (option == nullptr) {
        if (remainder_spec_ && positional_index >= positionals_.size()) {
          remainder_.assign(arguments.begin() + static_cast<long>(i), arguments.end());
          break;
        }
        unrecognized.push_back(argument);
        continue;
      }
      if (option->key == "help") {
        std::cout << help_text();
        exit_code = 0;
        return false;
      }
      if (!option->takes_value) {
        flags_[option->key] = true;
        continue;
      }
      if (inline_value) {
        values_[option->key] = *inline_value;
      } else if (i + 1 < arguments.size()) {
        values_[option->key] = arguments[++i];
      } else {
        exit_code = error("argument " + option->names.front() + ": expected one argument");
        return false;
      }
      continue;
    }
    if (positional_index < positionals_.size()) {
      values_[positionals_[positional_index++].name] = argument;
    } else if (remainder_spec_) {
      remainder_.assign(arguments.begin() + static_cast<long>(i), arguments.end());
      break;
    } else {
      unrecognized.push_back(argument);
    }
  }
  std::string missing;
  for (size_t i = positional_index; i < positionals_.size(); ++i) {
    if (positionals_[i].required) {
      missing += (missing.empty() ? "" : ", ") + positionals_[i].name;
    }
  }
  if (!missing.empty()) {
    exit_code = error("the following arguments are required: " + missing);
    return false;
  }
  if (!unrecognized.empty()) {
    std::string list;
    for (const auto & argument : unrecognized) {
      list += (list.empty() ? "" : " ") + argument;
    }
    exit_code = error("unrecognized arguments: " + list);
    return false;
  }
  return true;
}

bool ArgumentParser::flag(const std::string & key) const
{
  auto found = flags_.find(key);
  return found != flags_.end() && found->second;
}

std::optional<std::string> ArgumentParser::value(const std::string & key) const
{
  auto found = values_.find(key);
  if (found != values_.end()) {
    return found->second;
  }
  for (const auto & option : options_) {
    if (option.key == key) {
      return option.default_value;
    }
  }
  return std::nullopt;
}

std::optional<double> parse_double(const std::string & text)
{
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  char * end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || std::isnan(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<long long> parse_long(const std::string & text)
{
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  char * end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) {
    return std::nullopt;
  }
  return value;
}

}  // namespace ros2cli
