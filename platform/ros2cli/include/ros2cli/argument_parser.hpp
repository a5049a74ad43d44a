#ifndef ROS2CLI__ARGUMENT_PARSER_HPP_
#define ROS2CLI__ARGUMENT_PARSER_HPP_

// Options and positional arguments of one command or verb, with argparse's conventions:
// "-h"/"--help" prints the help and succeeds; a bad command line prints the usage line and
// "PROG: error: ..." to stderr and exits with status 2.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ros2cli
{

using Arguments = std::vector<std::string>;

class ArgumentParser
{
public:
  ArgumentParser(std::string prog, std::string description);

  /// An option without a value, e.g. {"-t", "--show-types"}; its key is the long name
  /// without dashes ("show_types" for "--show-types").
  void add_flag(const std::vector<std::string> & names, const std::string & help);
  /// An option with one value; the default is what value() returns when it is not given.
  void add_option(
    const std::vector<std::string> & names, const std::string & metavar, const std::string & help,
    std::optional<std::string> default_value = std::nullopt);
  void add_positional(const std::string & name, const std::string & help, bool required = true);
  /// Everything after the positionals, options included, is taken as is (for `ros2 run`).
  void add_remainder(const std::string & name, const std::string & help);
  /// A trailing block of free text shown by --help.
  void set_epilog(const std::string & epilog) {epilog_ = epilog;}

  /// False when the caller must return exit_code at once (help shown, or an error).
  bool parse(const Arguments & arguments, int & exit_code);

  bool flag(const std::string & key) const;
  std::optional<std::string> value(const std::string & key) const;
  const Arguments & remainder() const {return remainder_;}

  /// Reports a bad value the way a parse error is reported; returns 2.
  int error(const std::string & message) const;
  std::string usage() const;
  const std::string & prog() const {return prog_;}

private:
  struct Option
  {
    std::vector<std::string> names;
    std::string key;
    std::string metavar;
    std::string help;
    bool takes_value = false;
    std::optional<std::string> default_value;
  };
  struct Positional
  {
    std::string name;
    std::string help;
    bool required = true;
  };

  const Option * find_option(const std::string & name) const;
  std::string help_text() const;

  std::string prog_;
  std::string description_;
  std::string epilog_;
  std::vector<Option> options_;
  std::vector<Positional> positionals_;
  std::optional<Positional> remainder_spec_;
  std::map<std::string, std::string> values_;
  std::map<std::string, bool> flags_;
  Arguments remainder_;
};

/// Strict number parsing for option values: the whole text must be the number.
std::optional<double> parse_double(const std::string & text);
std::optional<long long> parse_long(const std::string & text);

}  // namespace ros2cli

#endif  // ROS2CLI__ARGUMENT_PARSER_HPP_
