// The substitution language of launch files, and the small expression language of $(eval).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "ros2cli/launch_file.hpp"
#include "ros2cli/package_index.hpp"

// Launch-file text is handled here in two stages: parse_substitutions turns it into a tree of
// literal parts and named $(...) calls, and perform walks that tree against a Context to build the
// final string. Arguments are part lists themselves, so both stages recurse. $(eval) passes its
// finished argument on to a second language, whose recursive-descent evaluator computes while it
// parses. The Context carries environment, configurations, current file and remembered anonymous
// names from one call to the next. Malformed input and failed lookups are thrown as LaunchError.
// Further functions read conditions, split command lines and settle the YAML type of parameter
// values.
extern char ** environ;

namespace ros2cli
{
namespace launch
{

namespace
{

bool is_space(char c) {return c == ' ' || c == '\t' || c == '\n' || c == '\r';}

// A single-pass parser with one cursor, position_, shared by the methods; each parse method starts
// at the cursor and leaves it just past what it consumed. It keeps a reference to the text, so the
// string must outlive the parser.
class SubstitutionParser
{
public:
  explicit SubstitutionParser(const std::string & text)
  : text_(text) {}

  Parts parse_all()
  {
    Parts parts;
    while (position_ < text_.size()) {
      if (starts_substitution()) {
        parts.push_back(parse_substitution());
      } else {
        append_text(parts, text_[position_++]);
      }
    }
    return parts;
  }

private:
  bool starts_substitution() const
  {
    // Near the end of the text compare simply sees fewer characters, so a lone '$' as the last
    // character is ordinary text and needs no bounds check.
    return text_.compare(position_, 2, "$(") == 0;
  }

  static void append_text(Parts & parts, char c)
  {
    // An empty name marks a literal part. Characters join the last literal, and a new one is
    // started only at the beginning or after a substitution, so 'ab$(var x)c' gives three parts
    // and not four.
    if (parts.empty() || !parts.back().name.empty()) {
      parts.push_back(Substitution{});
    }
    parts.back().text += c;
  }

  [[noreturn]] void fail(const std::string & why) const
  {
    throw LaunchError("invalid substitution in '" + text_ + "': " + why);
  }

  // Expects the cursor on '$('. It reads the name, then collects arguments until the closing
  // parenthesis. A returned substitution has a non-empty name, which is what lets the other
  // functions tell it from literal text.
  Substitution parse_substitution()
  {
    position_ += 2;
    Substitution substitution;
    while (position_ < text_.size() && is_space(text_[position_])) {
      ++position_;
    }
    while (position_ < text_.size() &&
      (std::isalnum(static_cast<unsigned char>(text_[position_])) || text_[position_] == '-' ||
      text_[position_] == '_'))
    {
      substitution.name += text_[position_++];
    }
    if (substitution.name.empty()) {
      fail("a substitution name must follow '$('");
    }
    for (;;) {
      while (position_ < text_.size() && is_space(text_[position_])) {
        ++position_;
      }
      if (position_ >= text_.size()) {
        fail("'$(" + substitution.name + "' is not closed");
      }
      if (text_[position_] == ')') {
        ++position_;
        return substitution;
      }
      // The cursor is on neither a space nor ')' here, so parse_argument consumes at least one
      // character or throws; that is what makes this loop end.
      substitution.arguments.push_back(parse_argument());
    }
  }

  // One argument runs to the next unquoted space or ')'. Plain text, quoted text and nested
  // substitutions that touch each other stay in one argument: a$(env B)'c d' is a single argument
  // of three parts, with the quotes removed.
  Parts parse_argument()
  {
    Parts parts;
    while (position_ < text_.size() && !is_space(text_[position_]) && text_[position_] != ')') {
      const char c = text_[position_];
      if (starts_substitution()) {
        parts.push_back(parse_substitution());
      } else if (c == '\'' || c == '"') {
        ++position_;
        bool closed = false;
        while (position_ < text_.size()) {
          if (text_[position_] == c) {
            ++position_;
            closed = true;
            break;
          }
          // Only the active quote character and the backslash can be escaped. Any other backslash
          // is kept as text, so '\d' stays two characters while '\\' becomes one.
          if (text_[position_] == '\\' && position_ + 1 < text_.size() &&
            (text_[position_ + 1] == c || text_[position_ + 1] == '\\'))
          {
            append_text(parts, text_[position_ + 1]);
            // Stepping over both characters keeps an escaped quote from being taken for the
            // closing one on the next round.
            position_ += 2;
          } else if (starts_substitution()) {
            // Substitutions are recognised inside single quotes as well as double quotes, unlike
            // in a shell, so an expression such as '$(var n) > 1' is filled in before $(eval) gets
            // it.
            parts.push_back(parse_substitution());
          } else {
            append_text(parts, text_[position_++]);
          }
        }
        if (!closed) {
          fail(std::string("a quote ") + c + " is not closed");
        }
        if (parts.empty()) {
          parts.push_back(Substitution{});  // '' is an empty argument, not none
        }
      } else {
        append_text(parts, c);
        ++position_;
      }
    }
    return parts;
  }

  const std::string & text_;
  size_t position_ = 0;
};

std::string quoted(const std::string & text) {return "'" + text + "'";}

std::string describe_arguments(const std::vector<Parts> & arguments, size_t count)
{
  std::string out;
  for (size_t i = 0; i < std::min(count, arguments.size()); ++i) {
    out += (i == 0 ? "" : ", ") + describe(arguments[i]);
  }
  return out;
}

// perform calls this before it indexes the argument list, so the bounds here are what make args[0]
// valid there. The wording 'min or max' fits ranges that span two neighbouring counts, such as 1
// to 2.
void expect_arguments(const Substitution & s, size_t min, size_t max)
{
  if (s.arguments.size() < min || s.arguments.size() > max) {
    const std::string count = min == max ? std::to_string(min) :
      std::to_string(min) + " or " + std::to_string(max);
    throw LaunchError(s.name + " substitution expects " + count + " argument" +
            (max == 1 ? "" : "s"));
  }
}

// Does one read and tells whether the descriptor should stay in the poll set. End of file and real
// errors give false; an interrupted read gives true with nothing appended, so the caller polls
// again.
bool readable_fd(int fd, std::string & into)
{
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && errno == EINTR;
}

// Runs a command of $(command ...) with its stdout and stderr captured.
std::string run_command(const std::string & command_text, const std::string & on_stderr,
  const Context & context)
{
  // The mode is checked before anything is started, so a misspelt mode fails without running the
  // command.
  if (on_stderr != "fail" && on_stderr != "ignore" && on_stderr != "warn" &&
    on_stderr != "capture")
  {
    throw LaunchError(
            "expected 'on_stderr' to be one of: 'fail', 'ignore', 'warn' or 'capture'");
  }
  // The words are executed directly and no shell is involved: pipes, redirections and wildcards in
  // the text reach the program as plain arguments.
  const auto words = split_shell_words(command_text);
  if (words.empty()) {
    throw LaunchError("executed command failed. Command: " + command_text);
  }
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec removes the original pipe ends from the new program; the copies made by dup2 do
  // not inherit that flag and stay open as its stdout and stderr.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw LaunchError(std::string("cannot run a command: ") + std::strerror(errno));
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw LaunchError(std::string("cannot run a command: ") + std::strerror(errno));
  }
  // The strings are all built before their addresses are taken below, since a growing vector could
  // move them and leave envp pointing at old storage. Argument and environment arrays are also
  // ready before fork, so the child has no memory to allocate.
  std::vector<std::string> environment_text;
  for (const auto & entry : context.environment) {
    environment_text.push_back(entry.first + "=" + entry.second);
  }
  std::vector<char *> argv;
  for (const auto & word : words) {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (auto & entry : environment_text) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A blocked-signal mask survives exec. Clearing it lets the command react to signals normally
    // even if the calling thread had some blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(out_pipe[1], STDOUT_FILENO);
    // With 'capture' both streams share the stdout pipe, so they arrive interleaved in out.
    // Nothing then writes to the stderr pipe, err stays empty, and its read end reports end of
    // file once the write ends are closed.
    dup2(on_stderr == "capture" ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // Tells the parent the program was not there, as opposed to a program that failed.
    _exit(errno == ENOENT ? 127 : 126);
  }
  // The parent has to drop its own write ends, otherwise the read ends would never reach end of
  // file and the poll loop below would wait forever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw LaunchError(std::string("cannot run a command: ") + std::strerror(errno));
  }
  std::string out;
  std::string err;
  // Both pipes are drained together. Reading one to its end first could deadlock: the child would
  // block on the other pipe once that was full, and never finish.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, because data may still be buffered in the pipe; only a
      // read that returns nothing more closes it.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !readable_fd(fds[i].fd, i == 0 ? out : err))
      {
        close(fds[i].fd);
        // poll ignores negative descriptors, so -1 both takes this pipe out of the set and counts
        // towards the loop's end condition.
        fds[i].fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // Death by a signal is mapped the way shells do it, to 128 plus the signal number: signal 9
  // becomes 137, which the check below treats as a failure.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // 127 is the child's own code for a missing program, but a program that did start may return it
  // too. Output on either stream shows that something ran, and such a case is reported as an
  // ordinary failure.
  if (code == 127 && out.empty() && err.empty()) {
    throw LaunchError("file not found: [Errno 2] No such file or directory: '" + words[0] + "'");
  }
  // Shortens stderr for a one-line message. The dots appear only if something other than newlines
  // follows the first line: 'a' and 'b' on two lines give 'a ...', while 'a' with a trailing
  // newline gives just 'a'.
  auto first_line = [](const std::string & text) {
      std::string line = text.substr(0, text.find('\n'));
      return line + (line.size() < text.size() && text.find_first_not_of("\n", line.size()) !=
             std::string::npos ? " ..." : "");
    };
  if (code != 0) {
    throw LaunchError("executed command failed. Command: " + command_text +
            (err.empty() ? "" : " (stderr: " + first_line(err) + ")"));
  }
  // Under 'fail', any byte on stderr is an error even when the exit code was 0. The exit code is
  // tested first, so a failing command is reported as failed in every mode.
  if (!err.empty() && on_stderr == "fail") {
    throw LaunchError("executed command showed stderr output. Command: " + command_text +
            " (stderr: " + first_line(err) + ")");
  }
  // The output is returned as it came, including a trailing newline.
  return out;
}

std::string find_package(const std::string & package, bool share)
{
  const auto prefix = package_prefix(package);
  if (!prefix) {
    throw LaunchError(package_not_found(package));
  }
  return share ? (std::filesystem::path(*prefix) / "share" / package).string() : *prefix;
}

// Searches the PATH held in the context, not the one of this process, so the result follows the
// environment that the launch description works with. The first match in PATH order wins.
std::string find_executable(const std::string & name, const Context & context)
{
  const auto path_entry = context.environment.find("PATH");
  std::istringstream path(path_entry == context.environment.end() ? "" : path_entry->second);
  for (std::string directory; std::getline(path, directory, ':'); ) {
    // An empty entry stands for the current directory, as POSIX defines it: '/a::/b' is tried as
    // /a, then '.', then /b.
    const auto candidate = std::filesystem::path(directory.empty() ? "." : directory) / name;
    // Execute permission on a directory means it may be entered, so access alone would accept a
    // directory that happens to have the right name.
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate.string();
    }
  }
  throw LaunchError("executable '" + name + "' not found on the PATH");
}

// The result is remembered in the context under the requested name, so repeated $(anon x) within
// one context agree with each other, while another context or process gets a different name.
std::string anonymous_name(const std::string & name, Context & context)
{
  auto found = context.anonymous_names.find(name);
  if (found != context.anonymous_names.end()) {
    return found->second;
  }
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  std::random_device random;
  // Two draws from the device are joined into 64 bits; the shift drops one, which keeps the number
  // within the range of a signed 64-bit integer.
  const uint64_t number = ((static_cast<uint64_t>(random()) << 32) | random()) >> 1;
  std::string result = name + "_" + host + "_" + std::to_string(getpid()) + "_" +
    std::to_string(number);
  // ROS names take letters, digits and underscores, while host names often contain dots and
  // dashes. The replacement covers the requested name too, but the map key below stays as
  // requested, so 'a-b' and 'a_b' are remembered separately.
  std::replace(result.begin(), result.end(), '.', '_');
  std::replace(result.begin(), result.end(), '-', '_');
  std::replace(result.begin(), result.end(), ':', '_');
  return context.anonymous_names[name] = result;
}

}  // namespace

// Builds the message text only and leaves throwing to the caller. Packages in the fixed set get an
// explanation of their own; for others the non-empty entries of AMENT_PREFIX_PATH are listed,
// '/a::/b' becoming ['/a', '/b'].
std::string package_not_found(const std::string & package)
{
  static const std::set<std::string> humble_only{"robot_state_publisher", "rviz2",
    "joint_state_publisher", "joint_state_publisher_gui", "xacro", "rqt", "rqt_graph"};
  if (humble_only.count(package) != 0) {
    return "package '" + package + "' not found: ROS 2 Humble has it, this Debian install " +
           "does not";
  }
  std::string searched;
  const char * paths = std::getenv("AMENT_PREFIX_PATH");
  std::istringstream list(paths != nullptr ? paths : "");
  for (std::string path; std::getline(list, path, ':'); ) {
    if (!path.empty()) {
      searched += (searched.empty() ? "'" : ", '") + path + "'";
    }
  }
  return "package '" + package + "' not found, searching: [" + searched + "]";
}

// Checks syntax only. Unknown names and wrong argument counts pass here and are reported when
// perform reaches them.
Parts parse_substitutions(const std::string & value)
{
  return SubstitutionParser(value).parse_all();
}

// Renders parsed parts for people to read, without performing anything: '$(var a)/b' becomes
// LaunchConfig('a') + '/b'. Of the known substitutions only the first argument is shown, so
// defaults and the stderr mode do not appear.
std::string describe(const Parts & parts)
{
  std::string out;
  for (const auto & part : parts) {
    std::string one;
    const auto & a = part.arguments;
    if (part.name.empty()) {
      one = quoted(part.text);
    } else if (part.name == "var") {
      one = "LaunchConfig(" + describe_arguments(a, 1) + ")";
    } else if (part.name == "env" || part.name == "optenv") {
      one = "EnvVar(" + describe_arguments(a, 1) + ")";
    } else if (part.name == "find-pkg-share" || part.name == "find-pkg-prefix") {
      one = "Pkg(pkg=" + describe_arguments(a, 1) + ")";
    } else if (part.name == "find-exec") {
      one = "FindExec(" + describe_arguments(a, 1) + ")";
    } else if (part.name == "command") {
      one = "Command(" + describe_arguments(a, 1) + ")";
    } else if (part.name == "eval") {
      one = "PythonExpr(" + describe_arguments(a, 1) + ")";
    } else if (part.name == "anon") {
      one = "AnonName(" + describe_arguments(a, 1) + ")";
    } else if (part.name == "dirname") {
      one = "ThisLaunchFileDir()";
    } else if (part.name == "filename") {
      one = "ThisLaunchFile()";
    } else {
      one = part.name + "(" + describe_arguments(a, a.size()) + ")";
    }
    out += (out.empty() ? "" : " + ") + one;
  }
  return out.empty() ? "''" : out;
}

Context initial_context()
{
  Context context;
  for (char ** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // The split is at the first '=', so a value may contain more of them: 'A=b=c' gives A the
    // value 'b=c'. Entries without '=' are skipped.
    if (equals != std::string::npos) {
      context.environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return context;
}

// Evaluates parts left to right and joins the results. Substituted values are not parsed again, so
// '$(' inside a variable's value stays plain text. The context is mutable because $(anon) records
// its names there.
std::string perform(const Parts & parts, Context & context)
{
  std::string out;
  for (const auto & part : parts) {
    if (part.name.empty()) {
      out += part.text;
      continue;
    }
    std::vector<std::string> args;
    for (const auto & argument : part.arguments) {
      // Arguments are performed before the substitution itself is looked at. A default is
      // therefore evaluated even when it is not needed, and an error inside it is raised even if
      // the variable exists.
      args.push_back(perform(argument, context));
    }
    const std::string & name = part.name;
    if (name == "var") {
      expect_arguments(part, 1, 2);
      const auto found = context.configurations.find(args[0]);
      if (found != context.configurations.end()) {
        out += found->second;
      } else if (args.size() == 2) {
        out += args[1];
      } else {
        throw LaunchError("launch configuration '" + args[0] + "' does not exist");
      }
    } else if (name == "env" || name == "optenv") {
      expect_arguments(part, 1, 2);
      const auto found = context.environment.find(args[0]);
      if (found != context.environment.end()) {
        out += found->second;
      } else if (args.size() == 2) {
        // Only env insists on a value. An optenv with neither a variable nor a default adds
        // nothing to the result.
        out += args[1];
      } else if (name == "env") {
        throw LaunchError("environment variable '" + args[0] + "' does not exist");
      }
    } else if (name == "find-pkg-share" || name == "find-pkg-prefix") {
      expect_arguments(part, 1, 1);
      out += find_package(args[0], name == "find-pkg-share");
    } else if (name == "find-exec") {
      expect_arguments(part, 1, 1);
      out += find_executable(args[0], context);
    } else if (name == "command") {
      expect_arguments(part, 1, 2);
      out += run_command(args[0], args.size() == 2 ? args[1] : "fail", context);
    } else if (name == "eval") {
      // The expression has to be a single argument, so one with spaces needs quotes: $(eval '1 +
      // 1') gives 2, while $(eval 1 + 1) has three arguments and is refused.
      expect_arguments(part, 1, 1);
      out += evaluate_expression(args[0]);
    } else if (name == "anon") {
      expect_arguments(part, 1, 1);
      out += anonymous_name(args[0], context);
    } else if (name == "dirname" || name == "filename") {
      expect_arguments(part, 0, 0);
      if (context.file.empty()) {
        throw LaunchError("$(" + name + ") used outside of a launch file");
      }
      out += name == "filename" ? context.file :
        std::filesystem::path(context.file).parent_path().string();
    } else {
      throw LaunchError("Unknown substitution: " + name);
    }
  }
  return out;
}

// Accepts the four words in any case, which covers the 'True' and 'False' that $(eval) yields.
// Surrounding spaces are not trimmed, and any other text, numbers such as '2' included, is an
// error and not a guess.
bool evaluate_condition(const std::string & value)
{
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(),
    [](unsigned char c) {return static_cast<char>(std::tolower(c));});
  if (lower == "true" || lower == "1") {
    return true;
  }
  if (lower == "false" || lower == "0") {
    return false;
  }
  throw LaunchError("invalid condition expression '" + value +
          "', expected one of: 'true', 'false', '1', '0' (in any case)");
}

// Splits like a POSIX shell as far as spaces, quotes and backslashes go, with no expansion.
// Neighbouring pieces join into one word: a'b c'd gives the single word 'ab cd'.
std::vector<std::string> split_shell_words(const std::string & text)
{
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that a pair of quotes with nothing between them still counts
  // as a word.
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_space(c)) {
      if (in_word) {
        words.push_back(word);
        word.clear();
        in_word = false;
      }
    } else if (c == '\'') {
      const auto end = text.find('\'', i + 1);
      if (end == std::string::npos) {
        throw LaunchError("No closing quotation in '" + text + "'");
      }
      // Nothing is special inside single quotes, so the whole stretch up to the next quote is
      // copied, backslashes included.
      word += text.substr(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // Inside double quotes a backslash is dropped only before the listed characters; elsewhere
        // it is kept, so "a\d" keeps its backslash while "a\$" becomes a$.
        if (text[j] == '\\' && j + 1 < text.size() &&
          std::strchr("\\\"$`\n", text[j + 1]) != nullptr)
        {
          ++j;
        }
        word += text[j];
      }
      if (j >= text.size()) {
        throw LaunchError("No closing quotation in '" + text + "'");
      }
      in_word = true;
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) {
        throw LaunchError("No escaped character in '" + text + "'");
      }
      word += text[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) {
    words.push_back(word);
  }
  return words;
}

// Returns YAML text whose type is explicit: booleans and numbers in plain form, other scalars
// double-quoted. Flat lists are treated item by item, so '[1, a]' becomes [1, "a"]. Invalid YAML,
// maps, nulls, empty lists and lists holding non-scalars become one quoted string of the original
// text.
std::string yaml_parameter_value(const std::string & value)
{
  YAML::Emitter text_emitter;
  text_emitter << YAML::DoubleQuoted << value;
  const std::string as_text = text_emitter.c_str();
  YAML::Node node;
  try {
    node = YAML::Load(value);
  } catch (const YAML::Exception &) {
    return as_text;
  }
  auto typed_scalar = [](const YAML::Node & scalar, std::string & out) {
      // yaml-cpp gives quoted scalars the tag '!'. Without this test a value written as "5",
      // quotes included, would lose them and turn into the number 5.
      if (!scalar.IsScalar() || scalar.Tag() == "!") {
        return false;  // quoted: a string
      }
      const std::string & s = scalar.Scalar();
      bool b = false;
      int64_t i = 0;
      double d = 0.0;
      // The order decides the type: boolean first, then integer, and double last, because a double
      // would accept each integer as well.
      if (YAML::convert<bool>::decode(scalar, b)) {
        out = b ? "true" : "false";
        return true;
      }
      if (YAML::convert<int64_t>::decode(scalar, i)) {
        out = std::to_string(i);
        return true;
      }
      // Requiring a digit keeps words that yaml-cpp reads as doubles, such as .inf and .nan, as
      // strings.
      if (s.find_first_of("0123456789") != std::string::npos &&
        YAML::convert<double>::decode(scalar, d))
      {
        std::ostringstream number;
        // 17 significant digits are enough for a double to read back unchanged, though the text
        // may grow: 0.1 comes out as 0.10000000000000001.
        number.precision(17);
        number << d;
        out = number.str();
        // A whole number prints without a point and would be read back as an integer. '1e3' is
        // stored as 1000, printed as '1000' and completed to '1000.0'; the letters skip exponents,
        // inf and nan.
        if (out.find_first_of(".en") == std::string::npos) {
          out += ".0";
        }
        return true;
      }
      return false;
    };
  std::string out;
  if (node.IsScalar()) {
    if (typed_scalar(node, out)) {
      return out;
    }
    YAML::Emitter emitter;
    emitter << YAML::DoubleQuoted << node.Scalar();
    return emitter.c_str();
  }
  if (node.IsSequence() && node.size() > 0) {
    std::string list = "[";
    for (size_t i = 0; i < node.size(); ++i) {
      std::string item;
      if (!typed_scalar(node[i], item)) {
        if (!node[i].IsScalar()) {
          return as_text;
        }
        YAML::Emitter item_emitter;
        item_emitter << YAML::DoubleQuoted << node[i].Scalar();
        item = item_emitter.c_str();
      }
      list += (i == 0 ? "" : ", ") + item;
    }
    return list + "]";
  }
  return as_text;
}

// ---- $(eval) ----

namespace
{

struct None {};
using Value = std::variant<None, bool, int64_t, double, std::string>;

// Each precedence level has a method that calls the next tighter one: or, and, not, comparison,
// sum, product, sign, atom. Values are computed during parsing, with no tree in between. An object
// serves one evaluate call, since tokens_ and position_ are not reset.
class ExpressionEvaluator
{
public:
  explicit ExpressionEvaluator(const std::string & text)
  : text_(text) {}

  Value evaluate()
  {
    tokenize();
    Value value = parse_or();
    // Leftover tokens mean that the grammar stopped early; '1 2' parses as 1 and is refused here
    // because of the 2.
    if (position_ != tokens_.size()) {
      fail("unexpected '" + tokens_[position_].text + "'");
    }
    return value;
  }

private:
  enum class Kind { Number, String, Name, Operator, End };
  struct Token
  {
    Kind kind;
    std::string text;
  };

  [[noreturn]] void fail(const std::string & why) const
  {
    throw LaunchError("cannot evaluate '" + text_ + "': " + why);
  }

  void tokenize()
  {
    size_t i = 0;
    while (i < text_.size()) {
      const char c = text_[i];
      if (is_space(c)) {
        ++i;
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < text_.size() &&
        std::isdigit(static_cast<unsigned char>(text_[i + 1]))))
      {
        size_t j = i;
        while (j < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[j])) ||
          text_[j] == '.' || text_[j] == '_' ||
          ((text_[j] == '+' || text_[j] == '-') && (text_[j - 1] == 'e' || text_[j - 1] == 'E'))))
        {
          ++j;
        }
        // Letters are taken in freely here; text such as 12ab becomes one token and is refused as
        // a bad number in parse_atom.
        tokens_.push_back({Kind::Number, text_.substr(i, j - i)});
        i = j;
      } else if (c == '\'' || c == '"') {
        std::string value;
        size_t j = i + 1;
        for (; j < text_.size() && text_[j] != c; ++j) {
          if (text_[j] == '\\' && j + 1 < text_.size()) {
            const char e = text_[++j];
            value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          } else {
            value += text_[j];
          }
        }
        if (j >= text_.size()) {
          fail("a string is not closed");
        }
        tokens_.push_back({Kind::String, value});
        i = j + 1;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t j = i;
        while (j < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[j])) ||
          text_[j] == '_'))
        {
          ++j;
        }
        tokens_.push_back({Kind::Name, text_.substr(i, j - i)});
        i = j;
      } else {
        // The first match wins, so two-character operators stand before their one-character
        // prefixes. With '<' ahead of '<=', the '=' would be left over and refused.
        static const char * operators[] = {"==", "!=", "<=", ">=", "//", "**", "<", ">", "(",
          ")", "+", "-", "*", "/", "%"};
        bool found = false;
        for (const char * op : operators) {
          if (text_.compare(i, std::strlen(op), op) == 0) {
            tokens_.push_back({Kind::Operator, op});
            i += std::strlen(op);
            found = true;
            break;
          }
        }
        if (!found) {
          fail(std::string("'") + c + "' is not allowed");
        }
      }
    }
  }

  bool accept(const std::string & text)
  {
    if (position_ < tokens_.size() && tokens_[position_].text == text &&
      tokens_[position_].kind != Kind::String)
    {
      ++position_;
      return true;
    }
    return false;
  }

  bool peek(const std::string & text, size_t ahead = 0) const
  {
    return position_ + ahead < tokens_.size() && tokens_[position_ + ahead].text == text &&
           tokens_[position_ + ahead].kind != Kind::String;
  }

  // Python's truth rules: None, False, zero and the empty string are false, everything else is
  // true, including the string 'False'.
  static bool truth(const Value & v)
  {
    if (std::holds_alternative<None>(v)) {
      return false;
    }
    if (auto b = std::get_if<bool>(&v)) {
      return *b;
    }
    if (auto i = std::get_if<int64_t>(&v)) {
      return *i != 0;
    }
    if (auto d = std::get_if<double>(&v)) {
      return *d != 0.0;
    }
    return !std::get<std::string>(v).empty();
  }

  // Booleans count as numbers, as in Python, so True + True is 2 and True == 1 holds. as_double
  // and as_integer rely on the caller having checked with these tests; for other types std::get
  // throws.
  static bool is_number(const Value & v)
  {
    return std::holds_alternative<bool>(v) || std::holds_alternative<int64_t>(v) ||
           std::holds_alternative<double>(v);
  }
  static bool is_integer(const Value & v)
  {
    return std::holds_alternative<bool>(v) || std::holds_alternative<int64_t>(v);
  }
  static double as_double(const Value & v)
  {
    if (auto b = std::get_if<bool>(&v)) {
      return *b ? 1.0 : 0.0;
    }
    if (auto i = std::get_if<int64_t>(&v)) {
      return static_cast<double>(*i);
    }
    return std::get<double>(v);
  }
  static int64_t as_integer(const Value & v)
  {
    if (auto b = std::get_if<bool>(&v)) {
      return *b ? 1 : 0;
    }
    return std::get<int64_t>(v);
  }

  // Yields the deciding operand and not a boolean, as Python does: 0 or 'x' is 'x'. The right side
  // has to be parsed in any case to move past its tokens, so skipping_ is raised to suppress its
  // computation: 'True or 1/0' gives True without dividing.
  Value parse_or()
  {
    Value left = parse_and();
    while (accept("or")) {
      const bool skip = truth(left);
      // A counter and not a flag, because skipped sides nest; leaving an inner one must not switch
      // evaluation back on for the outer one.
      skipping_ += skip;
      Value right = parse_and();
      skipping_ -= skip;
      if (!skip) {
        left = right;
      }
    }
    return left;
  }

  Value parse_and()
  {
    Value left = parse_not();
    while (accept("and")) {
      const bool skip = !truth(left);
      skipping_ += skip;
      Value right = parse_not();
      skipping_ -= skip;
      if (!skip) {
        left = right;
      }
    }
    return left;
  }

  Value parse_not()
  {
    if (accept("not")) {
      // The operand is another parse_not, which allows 'not not x' and lets a whole comparison
      // bind tighter: 'not 1 == 2' means not (1 == 2).
      return !truth(parse_not());
    }
    return parse_comparison();
  }

  bool compare(const Value & a, const std::string & op, const Value & b) const
  {
    if (skipping_ > 0) {
      return false;  // not evaluated, as Python's and/or skip their right side
    }
    if (op == "in" || op == "not in") {
      const auto * haystack = std::get_if<std::string>(&b);
      const auto * needle = std::get_if<std::string>(&a);
      if (haystack == nullptr || needle == nullptr) {
        fail("'in' needs two strings");
      }
      const bool found = haystack->find(*needle) != std::string::npos;
      return op == "in" ? found : !found;
    }
    if (op == "==" || op == "!=") {
      bool equal = false;
      // Mixed number types are compared as doubles, so 1 == 1.0 is true. Values of unrelated types
      // are simply unequal, whereas ordering them below is an error.
      if (is_number(a) && is_number(b)) {
        equal = as_double(a) == as_double(b);
      } else if (a.index() == b.index()) {
        equal = std::holds_alternative<None>(a) ||
          std::get<std::string>(a) == std::get<std::string>(b);
      }
      return op == "==" ? equal : !equal;
    }
    int order = 0;
    if (is_number(a) && is_number(b)) {
      const double x = as_double(a);
      const double y = as_double(b);
      order = x < y ? -1 : x > y ? 1 : 0;
    } else if (std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b)) {
      order = std::get<std::string>(a).compare(std::get<std::string>(b));
    } else {
      fail("'" + op + "' between " + type_name(a) + " and " + type_name(b));
    }
    if (op == "<") {
      return order < 0;
    }
    if (op == "<=") {
      return order <= 0;
    }
    if (op == ">") {
      return order > 0;
    }
    return order >= 0;
  }

  static std::string type_name(const Value & v)
  {
    static const char * names[] = {"NoneType", "bool", "int", "float", "str"};
    return names[v.index()];
  }

  std::string comparison_operator()
  {
    for (const char * op : {"==", "!=", "<=", ">=", "<", ">", "in"}) {
      if (accept(op)) {
        return op;
      }
    }
    // Both tokens are checked before either is consumed, so a 'not' without 'in' stays in place
    // for the caller to deal with.
    if (peek("not") && peek("in", 1)) {
      position_ += 2;
      return "not in";
    }
    return "";
  }

  Value parse_comparison()
  {
    Value left = parse_sum();
    bool result = true;
    bool any = false;
    for (std::string op = comparison_operator(); !op.empty(); op = comparison_operator()) {
      Value right = parse_sum();
      // Each operand is compared with its neighbour and the results are combined: 1 < 3 < 2 tests
      // 1 < 3, then 3 < 2, and gives False. After the first false link, later operands are still
      // parsed but no longer compared.
      result = result && compare(left, op, right);  // chained, as a < b < c
      left = right;
      any = true;
    }
    return any ? Value(result) : left;
  }

  Value arithmetic(const Value & a, const std::string & op, const Value & b) const
  {
    if (skipping_ > 0) {
      // A placeholder that is discarded along with the skipped side. It is returned before the
      // type checks, so mismatched operands there raise no error either.
      return None{};
    }
    if (op == "+" && std::holds_alternative<std::string>(a) &&
      std::holds_alternative<std::string>(b))
    {
      return std::get<std::string>(a) + std::get<std::string>(b);
    }
    if (!is_number(a) || !is_number(b)) {
      fail("'" + op + "' between " + type_name(a) + " and " + type_name(b));
    }
    const bool integers = is_integer(a) && is_integer(b);
    // Handled before the integer branch because '/' gives a float even for two integers: 4 / 2 is
    // 2.0.
    if (op == "/") {
      if (as_double(b) == 0.0) {
        fail("division by zero");
      }
      return as_double(a) / as_double(b);
    }
    if (integers) {
      const int64_t x = as_integer(a);
      const int64_t y = as_integer(b);
      int64_t r = 0;
      // The built-ins report overflow instead of causing undefined behaviour. Python's integers
      // have no such limit, so leaving the 64-bit range is an error and not a silent wrap.
      if (op == "+" ? __builtin_add_overflow(x, y, &r) :
        op == "-" ? __builtin_sub_overflow(x, y, &r) :
        op == "*" ? __builtin_mul_overflow(x, y, &r) : false)
      {
        fail("integer out of range");
      }
      if (op == "//" || op == "%") {
        if (y == 0) {
          fail("division by zero");
        }
        // The one quotient of two 64-bit integers that does not fit; computing it in C++ would be
        // undefined.
        if (x == INT64_MIN && y == -1) {
          fail("integer out of range");
        }
        int64_t q = x / y;
        int64_t m = x % y;
        // C++ truncates towards zero. For -7 and 2 it gives q = -3 and m = -1; the signs of m and
        // y differ, so q becomes -4 and m becomes 1.
        if (m != 0 && ((m < 0) != (y < 0))) {  // floor, as Python
          --q;
          m += y;
        }
        return op == "//" ? q : m;
      }
      return r;
    }
    const double x = as_double(a);
    const double y = as_double(b);
    if (op == "+") {
      return x + y;
    }
    if (op == "-") {
      return x - y;
    }
    if (op == "*") {
      return x * y;
    }
    if (y == 0.0) {
      fail("division by zero");
    }
    // The remainder takes the divisor's sign here too: for -7.5 and 2 the floor is -4, which
    // leaves -7.5 + 8 = 0.5.
    return op == "//" ? std::floor(x / y) : x - std::floor(x / y) * y;
  }

  Value parse_sum()
  {
    Value left = parse_product();
    for (;;) {
      if (accept("+")) {
        // Folding into left at once makes the operators left-associative: 10 - 3 - 2 is (10 - 3) -
        // 2 = 5.
        left = arithmetic(left, "+", parse_product());
      } else if (accept("-")) {
        left = arithmetic(left, "-", parse_product());
      } else {
        return left;
      }
    }
  }

  Value parse_product()
  {
    Value left = parse_unary();
    for (;;) {
      std::string op;
      for (const char * candidate : {"*", "//", "/", "%"}) {
        if (accept(candidate)) {
          op = candidate;
          break;
        }
      }
      if (op.empty()) {
        return left;
      }
      left = arithmetic(left, op, parse_unary());
    }
  }

  Value parse_unary()
  {
    if (accept("-")) {
      // A sign is computed as 0 - x or 0 + x, so it shares the type and overflow checks of
      // arithmetic, and +True becomes the integer 1. It binds tighter than a product: -7 // 2 is
      // (-7) // 2 = -4.
      return arithmetic(int64_t{0}, "-", parse_unary());
    }
    if (accept("+")) {
      return arithmetic(int64_t{0}, "+", parse_unary());
    }
    return parse_atom();
  }

  Value parse_atom()
  {
    if (position_ >= tokens_.size()) {
      fail("unexpected end of expression");
    }
    const Token token = tokens_[position_++];
    switch (token.kind) {
      case Kind::String: {
          std::string value = token.text;
          // Adjacent literals concatenate, as in Python.
          while (position_ < tokens_.size() && tokens_[position_].kind == Kind::String) {
            value += tokens_[position_++].text;
          }
          return value;
        }
      case Kind::Number: {
          std::string digits = token.text;
          // Underscores are digit separators as in Python, so 1_000 is read as 1000.
          digits.erase(std::remove(digits.begin(), digits.end(), '_'), digits.end());
          int64_t i = 0;
          auto end = digits.data() + digits.size();
          auto parsed = std::from_chars(digits.data(), end, i);
          // The integer reading counts only if it used up the whole token. For 1.5 it stops at the
          // point, and the double reading below takes over; an integer too large for 64 bits also
          // ends up there.
          if (parsed.ec == std::errc() && parsed.ptr == end) {
            return i;
          }
          double d = 0.0;
          auto parsed_double = std::from_chars(digits.data(), end, d);
          if (parsed_double.ec == std::errc() && parsed_double.ptr == end) {
            return d;
          }
          fail("bad number '" + token.text + "'");
        }
      case Kind::Name:
        if (token.text == "True") {
          return true;
        }
        if (token.text == "False") {
          return false;
        }
        if (token.text == "None") {
          return None{};
        }
        // This also applies in a skipped side, since atoms are still parsed there: 'True or x'
        // fails on the name x.
        fail("name '" + token.text + "' is not allowed (only literals, comparisons and " +
          "and/or/not)");
      case Kind::Operator:
        if (token.text == "(") {
          // Starting again at the loosest level is what lets parentheses override precedence.
          Value inner = parse_or();
          if (!accept(")")) {
            fail("'(' is not closed");
          }
          return inner;
        }
        fail("unexpected '" + token.text + "'");
      case Kind::End:
        break;
    }
    fail("unexpected end of expression");
  }

  const std::string & text_;
  std::vector<Token> tokens_;
  size_t position_ = 0;
  int skipping_ = 0;  // inside the side of and/or that is not evaluated
};

// Gives the text that Python's str would show. A string comes back without quotes, so the result
// of $(eval) can be placed directly into the surrounding text.
std::string python_str(const Value & value)
{
  if (std::holds_alternative<None>(value)) {
    return "None";
  }
  if (auto b = std::get_if<bool>(&value)) {
    return *b ? "True" : "False";
  }
  if (auto i = std::get_if<int64_t>(&value)) {
    return std::to_string(*i);
  }
  if (auto d = std::get_if<double>(&value)) {
    if (std::isnan(*d)) {
      return "nan";
    }
    if (std::isinf(*d)) {
      return *d > 0 ? "inf" : "-inf";
    }
    // Python's repr: the shortest text that reads back as the same double; positional
    // from 1e-4 up to 1e16, with ".0" on whole numbers.
    char buffer[64];
    const double magnitude = std::fabs(*d);
    // Zero is excluded by hand because it lies below 1e-4 but must print as 0.0.
    const bool scientific = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), *d,
        scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (scientific) {
      // 1e+16, 1.5e-05: at least two exponent digits, as C's printf
      const auto e = text.find('e');
      // The offset of 2 passes over the 'e' and its sign, leaving only the exponent's digits to be
      // measured.
      std::string exponent = text.substr(e + 2);
      if (exponent.size() < 2) {
        exponent = "0" + exponent;
      }
      text = text.substr(0, e + 2) + exponent;
    } else if (text.find('.') == std::string::npos) {
      text += ".0";
    }
    return text;
  }
  return std::get<std::string>(value);
}

}  // namespace

// The evaluator only refers to the expression string, which is sufficient because the temporary is
// gone by the end of this statement.
std::string evaluate_expression(const std::string & expression)
{
  return python_str(ExpressionEvaluator(expression).evaluate());
}

}  // namespace launch
}  // namespace ros2cli
