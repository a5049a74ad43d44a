// The actions of an XML launch file, visited in order into the processes to start.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "ros2cli/launch_file.hpp"
#include "ros2cli/package_index.hpp"

namespace ros2cli
{
namespace launch
{

namespace fs = std::filesystem;

namespace
{

using Element = tinyxml2::XMLElement;

// Holds a parsed launch file for as long as its elements are in use. root_ and the elements
// reached from it point into document_, so a Document must outlive the walk over them; visit_file
// and collect_arguments keep one as a local for that reason. Construction either ends with a root
// named launch or throws a LaunchError.
class Document
{
public:
  explicit Document(const std::string & path)
  {
    if (!fs::is_regular_file(path)) {
      throw LaunchError("launch file '" + path + "' does not exist");
    }
    // extension() gives just the last suffix: talker.launch.xml and talker.xml both yield .xml and
    // pass, while talker.launch.py yields .py and is refused before parsing.
    const std::string extension = fs::path(path).extension().string();
    if (extension != ".xml") {
      throw LaunchError("cannot read '" + path + "': this ros2 launch reads XML launch files " +
              "(.launch.xml) only");
    }
    if (document_.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
      throw LaunchError("cannot parse '" + path + "': " + one_line(document_.ErrorStr()));
    }
    root_ = document_.RootElement();
    if (root_ == nullptr || std::string(root_->Name()) != "launch") {
      throw LaunchError("cannot read '" + path + "': the root element must be <launch>");
    }
  }

  const Element * root() const {return root_;}

private:
  // Turns the newlines of a parser message into spaces so that the LaunchError built from it stays
  // on one line.
  static std::string one_line(std::string text)
  {
    for (char & c : text) {
      if (c == '\n') {
        c = ' ';
      }
    }
    return text;
  }

  tinyxml2::XMLDocument document_;
  const Element * root_ = nullptr;
};

// Keeps a missing attribute (nullopt) apart from one that is present but empty (an empty string).
// Callers rely on the difference: an empty launch-prefix, for instance, still overrides a
// configured one.
std::optional<std::string> attribute(const Element & element, const char * name)
{
  const char * value = element.Attribute(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::string where(const Element & element)
{
  return "<" + std::string(element.Name()) + "> on line " + std::to_string(element.GetLineNum());
}

// Rejects a missing attribute but lets an empty one through. The text comes back raw, with its
// substitutions not yet performed.
std::string required(const Element & element, const char * name)
{
  auto value = attribute(element, name);
  if (!value) {
    throw LaunchError(where(element) + " needs the attribute '" + name + "'");
  }
  return *value;
}

// Attributes each tag takes; another one is a mistake worth naming.
void check_attributes(const Element & element, std::set<std::string> allowed)
{
  // The set is taken by value so that the two condition attributes can be added here instead of in
  // each caller's list.
  allowed.insert("if");
  allowed.insert("unless");
  for (auto a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    if (allowed.count(a->Name()) == 0) {
      throw LaunchError(where(element) + ": unknown attribute '" + a->Name() + "'");
    }
  }
}

// Splits a command line as Humble does: the literal text in shell words, while what a
// substitution gives stays inside the word it is part of, spaces and all.
std::vector<std::string> split_command_line(const Parts & parts, Context & context)
{
  // With p set to 'a b', the text --file=$(var p) -v comes as three parts: --file= opens a word,
  // the substitution adds 'a b' to it, and the leading space of the last part closes it. The
  // result is two words, '--file=a b' and '-v'. in_word is tracked apart from word because an open
  // word may still be empty.
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  auto finish = [&]() {
      if (in_word) {
        words.push_back(word);
        word.clear();
        in_word = false;
      }
    };
  auto space = [](char c) {return c == ' ' || c == '\t' || c == '\n' || c == '\r';};
  for (const auto & part : parts) {
    if (!part.name.empty()) {
      // The value is appended unsplit. A substitution that yields nothing still opens a word, so
      // standing alone it becomes an empty argument instead of vanishing.
      word += perform(Parts{part}, context);
      in_word = true;
      continue;
    }
    const auto tokens = split_shell_words(part.text);
    if (tokens.empty()) {
      if (!part.text.empty()) {
        finish();  // spaces between two substitutions
      }
      continue;
    }
    // The tokens no longer show whether the literal began or ended with a blank, so both edges are
    // looked at here. A leading blank closes the word the previous part left open.
    if (space(part.text.front())) {
      finish();
    }
    // Without a leading blank the first token continues the open word, as .yaml does in $(var
    // name).yaml.
    word += tokens.front();
    in_word = true;
    // Further tokens of the same literal were separated by blanks, so each closes the word before
    // it. The last one stays open for a substitution that may follow directly.
    for (size_t i = 1; i < tokens.size(); ++i) {
      finish();
      word = tokens[i];
      in_word = true;
    }
    if (space(part.text.back())) {
      finish();
    }
  }
  finish();
  return words;
}

// An absolute name replaces the base, a relative one is added below it and an empty one leaves the
// base as it is: '/robot' with 'arm' gives '/robot/arm', '' with 'arm' gives '/arm', and '/robot'
// with '/arm' gives '/arm'.
std::string join_namespace(const std::string & base, const std::string & name)
{
  if (name.empty()) {
    return base;
  }
  if (name.front() == '/') {
    return name;
  }
  std::string joined = base;
  if (joined.empty() || joined.back() != '/') {
    joined += '/';
  }
  return joined + name;
}

// Walks the elements in document order, changing a Context on the way and adding finished
// processes to the plan. Order matters: a node sees the arguments, environment, namespace and
// remaps set by elements before it, not by those after it. plan_ is a reference, so what was
// recorded before a throw stays with load_launch_file, which needs temporary_files for its
// clean-up.
class Loader
{
public:
  explicit Loader(LaunchPlan & plan)
  : plan_(plan) {}

  // Runs one file against the caller's own Context, not a copy. What an included file sets, such
  // as a pushed namespace or an argument, therefore stays in force for the elements after the
  // include, unless a scoped group surrounds it.
  void visit_file(const std::string & path, Context & context)
  {
    // The top file counts as 1, so 32 files may be open at once and the next one throws. This is
    // what stops a file that includes itself.
    if (++depth_ > 32) {
      throw LaunchError("includes nest deeper than 32 files: '" + path + "' includes itself?");
    }
    Document document(path);
    // The including file's path is put back afterwards, so later substitutions that depend on
    // context.file refer to the right file again. A throw skips this and the decrement of depth_,
    // but load_launch_file then abandons both the Loader and the Context.
    const std::string previous = context.file;
    context.file = fs::absolute(path).lexically_normal().string();
    visit_children(*document.root(), context);
    context.file = previous;
    --depth_;
  }

private:
  std::string value(const Element & element, const char * name, Context & context)
  {
    return perform(parse_substitutions(required(element, name)), context);
  }

  // Performs the substitutions of an attribute if it is there; a missing attribute stays nullopt,
  // so callers can fall back to a default.
  std::optional<std::string> optional_value(const Element & element, const char * name,
    Context & context)
  {
    const auto text = attribute(element, name);
    if (!text) {
      return std::nullopt;
    }
    return perform(parse_substitutions(*text), context);
  }

  // Both attributes are performed before the check for having both, so an error inside either
  // substitution is reported first. Without a condition the element applies.
  bool condition_holds(const Element & element, Context & context)
  {
    const auto if_value = optional_value(element, "if", context);
    const auto unless_value = optional_value(element, "unless", context);
    if (if_value && unless_value) {
      throw LaunchError(where(element) + " has both 'if' and 'unless'");
    }
    if (if_value) {
      return evaluate_condition(*if_value);
    }
    if (unless_value) {
      return !evaluate_condition(*unless_value);
    }
    return true;
  }

  void visit_children(const Element & parent, Context & context)
  {
    for (auto child = parent.FirstChildElement(); child != nullptr;
      child = child->NextSiblingElement())
    {
      visit(*child, context);
    }
  }

  void visit(const Element & element, Context & context)
  {
    const std::string tag = element.Name();
    // The condition comes before the tag is looked at. An element that is switched off is skipped
    // whole: its attributes and children are not checked, and even an unknown tag raises no error.
    if (!condition_holds(element, context)) {
      return;
    }
    if (tag == "arg") {
      check_attributes(element, {"name", "default", "description"});
      const std::string name = required(element, "name");
      // A value that is already set wins, whether it came from the command line, an including file
      // or an earlier element. The default is then not even performed, so a substitution in it
      // cannot fail.
      if (context.configurations.count(name) == 0) {
        const auto fallback = optional_value(element, "default", context);
        if (!fallback) {
          throw LaunchError("Required launch argument \"" + name + "\" was not provided.");
        }
        context.configurations[name] = *fallback;
      }
    } else if (tag == "let") {
      check_attributes(element, {"name", "value"});
      const std::string name = required(element, "name");
      // Unlike arg, let overwrites an existing value. The name is used literally here, while
      // set_env performs substitutions in its name too.
      context.configurations[name] = value(element, "value", context);
    } else if (tag == "set_env" || tag == "set-env") {
      check_attributes(element, {"name", "value"});
      const std::string name = value(element, "name", context);
      context.environment[name] = value(element, "value", context);
    } else if (tag == "unset_env" || tag == "unset-env") {
      check_attributes(element, {"name"});
      context.environment.erase(value(element, "name", context));
    } else if (tag == "push-ros-namespace" || tag == "push_ros_namespace") {
      check_attributes(element, {"namespace"});
      context.ros_namespace = join_namespace(context.ros_namespace,
          value(element, "namespace", context));
    } else if (tag == "remap") {
      check_attributes(element, {"from", "to"});
      // Collected in the Context and copied by each later node in scope; visit_executable does not
      // use them.
      context.remaps.emplace_back(value(element, "from", context), value(element, "to", context));
    } else if (tag == "group") {
      check_attributes(element, {"scoped", "forwarding"});
      const auto scoped = optional_value(element, "scoped", context);
      const auto forwarding = optional_value(element, "forwarding", context);
      // This test comes before scoped, so forwarding="false" isolates the group even if scoped is
      // false.
      if (forwarding && !evaluate_condition(*forwarding)) {
        // Nothing of the launch configurations reaches inside, and nothing leaves it.
        Context inner = context;
        // Just the launch configurations are emptied. The environment, namespace and remaps of the
        // outer scope still reach the children.
        inner.configurations.clear();
        visit_children(element, inner);
        // anonymous_names is the one thing carried out of the copy; names recorded inside the
        // group would otherwise be lost with it.
        context.anonymous_names = inner.anonymous_names;
      } else if (!scoped || evaluate_condition(*scoped)) {
        // A group is scoped unless told otherwise. The children work on a copy, so their changes
        // to arguments, environment, namespace and remaps end with the group.
        Context inner = context;
        visit_children(element, inner);
        context.anonymous_names = inner.anonymous_names;
      } else {
        // An unscoped group shares the outer Context, so what its children set stays in force
        // after it.
        visit_children(element, context);
      }
    } else if (tag == "include") {
      visit_include(element, context);
    } else if (tag == "node") {
      visit_node(element, context);
    } else if (tag == "executable") {
      visit_executable(element, context);
    } else if (tag == "log") {
      check_attributes(element, {"message"});
      plan_.messages.push_back(value(element, "message", context));
    } else {
      throw LaunchError("Unrecognized entity of the type: " + tag + " (line " +
              std::to_string(element.GetLineNum()) + ")");
    }
  }

  void visit_include(const Element & element, Context & context)
  {
    check_attributes(element, {"file"});
    // A relative path is taken from the working directory, as Humble takes it; $(dirname)
    // names the including file's folder.
    const std::string path = value(element, "file", context);
    for (auto arg = element.FirstChildElement(); arg != nullptr; arg = arg->NextSiblingElement()) {
      if (std::string(arg->Name()) != "arg") {
        throw LaunchError(where(*arg) + ": an <include> holds only <arg name value>");
      }
      check_attributes(*arg, {"name", "value"});
      if (condition_holds(*arg, context)) {
        // Written into the shared Context before the file is visited, so it takes precedence over
        // the default of a matching arg inside. A later arg of the same include can already use
        // it, and it remains set after the include.
        context.configurations[required(*arg, "name")] = value(*arg, "value", context);
      }
    }
    visit_file(path, context);
  }

  // Fills the settings that nodes and executables share. It replaces process.environment as a
  // whole, so it has to run before add_process_environment adds the env children.
  void add_common(ProcessDescription & process, const Element & element, Context & context)
  {
    if (const auto output = optional_value(element, "output", context)) {
      if (!valid_output(*output)) {
        throw LaunchError(where(element) + ": output must be " + kOutputChoices + ", not '" +
                *output + "'");
      }
      process.output = *output;
    }
    if (const auto respawn = optional_value(element, "respawn", context)) {
      process.respawn = evaluate_condition(*respawn);
    }
    // Picks the first non-empty source: the attribute, then, for the two timeouts, a launch
    // configuration of the same name, then the fallback. With sigterm_timeout:=10 on the command
    // line and no attribute, the result is 10. respawn_delay ignores launch configurations.
    auto seconds = [&](const char * name, double fallback) {
        const auto text = optional_value(element, name, context);
        const std::string configured = name == std::string("respawn_delay") ? "" :
          (context.configurations.count(name) != 0 ? context.configurations[name] : "");
        const std::string chosen = text ? *text : configured;
        if (chosen.empty()) {
          return fallback;
        }
        char * end = nullptr;
        const double number = std::strtod(chosen.c_str(), &end);
        // The whole text must be a number: 'abc' leaves end at the start and '5s' leaves it at the
        // 's', so both are refused. Writing the lower bound as a negated comparison also refuses
        // 'nan', which compares false with everything.
        if (end == chosen.c_str() || *end != '\0' || !(number >= 0.0) || number > 86400.0) {
          throw LaunchError(where(element) + ": " + name + " must be seconds, not '" + chosen +
                  "'");
        }
        return number;
      };
    process.respawn_delay = seconds("respawn_delay", 0.0);
    process.sigterm_timeout = seconds("sigterm_timeout", 5.0);
    process.sigkill_timeout = seconds("sigkill_timeout", 5.0);
    process.environment = context.environment;
  }

  // Adds to this process's own copy of the environment, replacing an inherited variable of the
  // same name; processes visited later do not see it.
  void add_process_environment(ProcessDescription & process, const Element & child,
    Context & context)
  {
    check_attributes(child, {"name", "value"});
    if (condition_holds(child, context)) {
      process.environment[value(child, "name", context)] = value(child, "value", context);
    }
  }

  // The element's own attribute wins over the launch configuration, even when it is empty. The
  // text is split after its substitutions are performed, so spaces from a substitution separate
  // words here, unlike in args and cmd.
  std::vector<std::string> prefix_words(const Element & element, Context & context)
  {
    const auto prefix = attribute(element, "launch-prefix");
    if (prefix) {
      return split_shell_words(perform(parse_substitutions(*prefix), context));
    }
    const auto configured = context.configurations.find("launch-prefix");
    if (configured != context.configurations.end()) {
      return split_shell_words(configured->second);
    }
    return {};
  }

  std::string write_parameter_file(const std::vector<std::pair<std::string, std::string>> & values)
  {
    const char * tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/launch_params_XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0) {
      throw LaunchError("cannot write a parameter file as " + pattern);
    }
    close(fd);
    // Recorded before anything is written, so that load_launch_file also removes the file if the
    // write below or a later element fails.
    plan_.temporary_files.push_back(path.data());
    std::ofstream file(path.data());
    file << "/**:\n  ros__parameters:\n";
    for (const auto & entry : values) {
      file << "    \"" << entry.first << "\": " << yaml_parameter_value(entry.second) << "\n";
    }
    file.close();
    // Tested after close(), because buffered data may reach the disk only then; a full disk would
    // otherwise go unnoticed.
    if (!file) {
      throw LaunchError(std::string("cannot write the parameter file ") + path.data());
    }
    return path.data();
  }

  // Builds the command as prefix, executable, args and then --ros-args with the name, namespace,
  // parameter files, remaps and ros_args, in that order. The plan receives the process at the very
  // end, so a node that fails a check is never added half built.
  void visit_node(const Element & element, Context & context)
  {
    check_attributes(element, {"pkg", "exec", "name", "namespace", "ns", "output", "args",
      "respawn", "respawn_delay", "launch-prefix", "ros_args", "sigterm_timeout",
      "sigkill_timeout", "exec_name", "cwd"});
    const std::string package = value(element, "pkg", context);
    const std::string executable = value(element, "exec", context);
    const auto prefix = package_prefix(package);
    if (!prefix) {
      throw LaunchError(package_not_found(package));
    }
    const fs::path directory = fs::path(*prefix) / "lib" / package;
    const fs::path path = directory / executable;
    // The name must be a plain file name directly inside lib/<package>; a slash is refused so that
    // it cannot lead to another directory. The file must also be executable by the current user.
    if (executable.find('/') != std::string::npos || !fs::is_regular_file(path) ||
      access(path.c_str(), X_OK) != 0)
    {
      throw LaunchError("executable '" + executable + "' not found on the libexec directory '" +
              directory.string() + "'");
    }
    ProcessDescription process;
    add_common(process, element, context);
    process.label = executable;
    if (const auto label = optional_value(element, "exec_name", context)) {
      process.label = *label;
    }
    if (const auto cwd = optional_value(element, "cwd", context)) {
      process.working_directory = *cwd;
    }
    process.command = prefix_words(element, context);
    process.command.push_back(path.string());
    if (const auto args = attribute(element, "args")) {
      for (auto & word : split_command_line(parse_substitutions(*args), context)) {
        process.command.push_back(word);
      }
    }

    std::vector<std::string> ros_arguments;
    if (const auto name = optional_value(element, "name", context)) {
      ros_arguments.insert(ros_arguments.end(), {"-r", "__node:=" + *name});
    }
    // ns is read only if namespace is absent. An empty namespace counts as given and leaves the
    // pushed namespace unchanged.
    auto ns_text = optional_value(element, "namespace", context);
    if (!ns_text) {
      ns_text = optional_value(element, "ns", context);
    }
    const std::string ros_namespace = join_namespace(context.ros_namespace, ns_text.value_or(""));
    if (!ros_namespace.empty()) {
      ros_arguments.insert(ros_arguments.end(), {"-r", "__ns:=" + ros_namespace});
    }
    // Inline parameters are gathered so that neighbours share one temporary file. flush writes the
    // batch before a param with 'from', which keeps the document order: a, from="f.yaml", b gives
    // one file with a, then f.yaml, then another with b. ROS 2 lets later parameter files override
    // earlier ones, so this order decides which value holds.
    std::vector<std::pair<std::string, std::string>> pending;
    auto flush = [&]() {
        if (!pending.empty()) {
          ros_arguments.insert(ros_arguments.end(), {"--params-file",
            write_parameter_file(pending)});
          pending.clear();
        }
      };
    // A copy, so that this node's own remaps come after those of its scope and do not leak to
    // later nodes.
    std::vector<std::pair<std::string, std::string>> remaps = context.remaps;
    for (auto child = element.FirstChildElement(); child != nullptr;
      child = child->NextSiblingElement())
    {
      const std::string tag = child->Name();
      if (tag == "param") {
        check_attributes(*child, {"name", "value", "from"});
        if (!condition_holds(*child, context)) {
          continue;
        }
        if (const auto file = optional_value(*child, "from", context)) {
          if (!fs::is_regular_file(*file)) {
            throw LaunchError("parameter file '" + *file + "' does not exist");
          }
          flush();
          ros_arguments.insert(ros_arguments.end(), {"--params-file", *file});
        } else {
          if (child->FirstChildElement() != nullptr) {
            throw LaunchError(where(*child) + ": nested parameters are not supported; give " +
                    "the full name, as name=\"outer.inner\"");
          }
          pending.emplace_back(value(*child, "name", context), value(*child, "value", context));
        }
      } else if (tag == "remap") {
        check_attributes(*child, {"from", "to"});
        if (condition_holds(*child, context)) {
          remaps.emplace_back(value(*child, "from", context), value(*child, "to", context));
        }
      } else if (tag == "env") {
        add_process_environment(process, *child, context);
      } else {
        throw LaunchError(where(*child) + ": a <node> holds <param>, <remap> and <env> only");
      }
    }
    // Writes the params that followed the last 'from' file, or all of them if there was none.
    flush();
    for (const auto & remap : remaps) {
      ros_arguments.insert(ros_arguments.end(), {"-r", remap.first + ":=" + remap.second});
    }
    if (const auto extra = attribute(element, "ros_args")) {
      for (auto & word : split_command_line(parse_substitutions(*extra), context)) {
        ros_arguments.push_back(word);
      }
    }
    // What follows --ros-args is read as ROS arguments, so the node's own args had to be added
    // earlier. Without any ROS arguments the flag is left out.
    if (!ros_arguments.empty()) {
      process.command.push_back("--ros-args");
      process.command.insert(process.command.end(), ros_arguments.begin(), ros_arguments.end());
    }
    plan_.processes.push_back(process);
  }

  // Checks that the program can be found before the plan accepts it. The label comes from the
  // command's file name unless a name is given.
  void visit_executable(const Element & element, Context & context)
  {
    check_attributes(element, {"cmd", "name", "cwd", "output", "respawn", "respawn_delay",
      "launch-prefix", "shell", "sigterm_timeout", "sigkill_timeout", "emulate_tty"});
    ProcessDescription process;
    add_common(process, element, context);
    auto words = split_command_line(parse_substitutions(required(element, "cmd")), context);
    if (words.empty()) {
      throw LaunchError(where(element) + ": the command is empty");
    }
    const auto shell = optional_value(element, "shell", context);
    if (shell && evaluate_condition(*shell)) {
      std::string line;
      for (const auto & word : words) {
        line += (line.empty() ? "" : " ") + word;
      }
      // The label is taken before words is replaced, otherwise the process would be called 'sh'.
      // For cmd="ls -l" the label is ls and the command becomes /bin/sh, -c and 'ls -l'.
      process.label = fs::path(words[0]).filename().string();
      words = {"/bin/sh", "-c", line};
    } else if (words[0].find('/') == std::string::npos) {
      // The result of find-exec is dropped and words[0] stays a bare name, to be searched for
      // again at start. The copy keeps the lookup from touching the caller's Context.
      Context lookup = context;
      lookup.environment = process.environment;
      perform(Parts{Substitution{"", "find-exec", {Parts{Substitution{words[0], "", {}}}}}},
        lookup);
    } else if (access(words[0].c_str(), X_OK) != 0) {
      throw LaunchError("executable '" + words[0] + "' does not exist or cannot be run");
    }
    if (process.label.empty()) {
      process.label = fs::path(words[0]).filename().string();
    }
    if (const auto name = optional_value(element, "name", context)) {
      process.label = *name;
    }
    if (const auto cwd = optional_value(element, "cwd", context)) {
      process.working_directory = *cwd;
    }
    for (auto child = element.FirstChildElement(); child != nullptr;
      child = child->NextSiblingElement())
    {
      if (std::string(child->Name()) != "env") {
        throw LaunchError(where(*child) + ": an <executable> holds <env> only");
      }
      add_process_environment(process, *child, context);
    }
    process.command = prefix_words(element, context);
    process.command.insert(process.command.end(), words.begin(), words.end());
    plan_.processes.push_back(process);
  }

  LaunchPlan & plan_;
  int depth_ = 0;
};

// Lists declared arguments without launching anything. Conditions are not evaluated: an arg below
// an if or unless, at any level including the include that leads to it, is listed and marked
// conditional. out and seen are shared through the recursion, so the first declaration of a name
// is the one reported.
void collect_arguments(const Element & parent, bool conditional, Context & context,
  std::vector<ArgumentDeclaration> & out, std::set<std::string> & seen, int depth)
{
  for (auto element = parent.FirstChildElement(); element != nullptr;
    element = element->NextSiblingElement())
  {
    const std::string tag = element->Name();
    const bool here_conditional = conditional || element->Attribute("if") != nullptr ||
      element->Attribute("unless") != nullptr;
    if (tag == "arg") {
      ArgumentDeclaration declaration;
      declaration.name = required(*element, "name");
      declaration.description = attribute(*element, "description").value_or(
        "no description given");
      if (const auto fallback = attribute(*element, "default")) {
        // The default is described, not performed, so its substitutions need no values yet.
        declaration.default_value = describe(parse_substitutions(*fallback));
      }
      declaration.conditional = here_conditional;
      if (seen.insert(declaration.name).second) {
        out.push_back(declaration);
      }
    } else if (tag == "group") {
      collect_arguments(*element, here_conditional, context, out, seen, depth);
    } else if (tag == "include" && depth < 32) {
      // Only an include whose path is known before launching shows its arguments.
      try {
        const std::string path =
          perform(parse_substitutions(required(*element, "file")), context);
        Document document(path);
        Context inner = context;
        inner.file = fs::absolute(path).string();
        collect_arguments(*document.root(), here_conditional, inner, out, seen, depth + 1);
      } catch (const LaunchError &) {
      }
    }
  }
}

}  // namespace

// Splits at the first ':=', so 'a:=b:=c' gives the name a and the value 'b:=c'. A missing
// separator, an empty name (':=x') and an empty value ('a:=') are refused.
std::vector<std::pair<std::string, std::string>> parse_launch_arguments(
  const std::vector<std::string> & arguments)
{
  std::vector<std::pair<std::string, std::string>> parsed;
  for (const auto & argument : arguments) {
    const auto separator = argument.find(":=");
    // A second ':=' makes the value non-empty by itself: 'a:=:=' is accepted with the value ':='.
    // The search starts two characters on to skip the first separator.
    const bool twice = separator != std::string::npos &&
      argument.find(":=", separator + 2) != std::string::npos;
    if (separator == std::string::npos || separator == 0 ||
      (!twice && separator + 2 == argument.size()))
    {
      throw LaunchError("malformed launch argument '" + argument +
              "', expected format '<name>:=<value>'");
    }
    const std::string name = argument.substr(0, separator);
    const std::string value = argument.substr(separator + 2);
    bool replaced = false;
    // A repeated name keeps its first position but takes the last value: a:=1 b:=2 a:=3 gives a=3,
    // b=2.
    for (auto & entry : parsed) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) {
      parsed.emplace_back(name, value);
    }
  }
  return parsed;
}

// These words must match the ones LaunchLog::process_line acts on. A word accepted here but
// unknown there would make a process's output disappear silently.
bool valid_output(const std::string & output)
{
  return output == "screen" || output == "log" || output == "both" || output == "own_log" ||
         output == "full";
}

// Turns a launch file into a plan without starting anything. On success the temporary parameter
// files remain, listed in the plan, because the nodes have to read them when they start.
LaunchPlan load_launch_file(
  const std::string & path, const std::vector<std::pair<std::string, std::string>> & arguments)
{
  LaunchPlan plan;
  Context context = initial_context();
  // Set before the visit, so that each arg element finds the given value and leaves its default
  // unused.
  for (const auto & argument : arguments) {
    context.configurations[argument.first] = argument.second;
  }
  try {
    Loader(plan).visit_file(path, context);
  } catch (...) {
    // The plan is lost with the exception, and with it the names of the files already written, so
    // they are removed first. Any exception type is covered and passed on unchanged.
    for (const auto & file : plan.temporary_files) {
      std::remove(file.c_str());
    }
    throw;
  }
  return plan;
}

std::vector<ArgumentDeclaration> launch_arguments(const std::string & path)
{
  Document document(path);
  Context context = initial_context();
  // Set so that an include path built from $(dirname) can be resolved during the listing.
  context.file = fs::absolute(path).string();
  std::vector<ArgumentDeclaration> out;
  std::set<std::string> seen;
  collect_arguments(*document.root(), false, context, out, seen, 0);
  return out;
}

}  // namespace launch
}  // namespace ros2cli
