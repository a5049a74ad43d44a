#include "rclcpp/detail/node_parameters.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

using rcl_interfaces::msg::ParameterDescriptor;
using rcl_interfaces::msg::SetParametersResult;

SetParametersResult success()
{
  SetParametersResult result;
  result.successful = true;
  return result;
}

SetParametersResult failure(const std::string & reason)
{
  SetParametersResult result;
  result.successful = false;
  result.reason = reason;
  return result;
}

// Declaration errors are told apart by this opening of the reason.
const char kWrongTypeReason[] = "Wrong parameter type";

std::string wrong_type_reason(
  const std::string & name, ParameterType declared, ParameterType given)
{
  return std::string(kWrongTypeReason) + ", parameter {" + name + "} is of type {" +
         to_string(declared) + "}, setting it to {" + to_string(given) + "} is not allowed.";
}

std::string range_reason(const std::string & name, const char * range_kind)
{
  return "Parameter {" + name + "} doesn't comply with " + range_kind + " range.";
}

// Equal within 100 units in the last place of their magnitude, so that a value written as
// from + k * step in decimal still counts as on the step.
bool nearly_equal(double x, double y)
{
  return std::abs(x - y) <= std::numeric_limits<double>::epsilon() * std::abs(x + y) * 100.0;
}

SetParametersResult check_range(
  const std::string & name, const ParameterDescriptor & descriptor, const ParameterValue & value)
{
  if (!descriptor.integer_range.empty() && value.get_type() == PARAMETER_INTEGER) {
    const auto & range = descriptor.integer_range[0];
    const int64_t v = value.get<int64_t>();
    if (v == range.from_value || v == range.to_value) {
      return success();
    }
    if (v < range.from_value || v > range.to_value) {
      return failure(range_reason(name, "integer"));
    }
    // Computed in unsigned arithmetic: the distance from the lower end fits there even
    // when it overflows a signed 64-bit integer.
    const uint64_t distance = static_cast<uint64_t>(v) - static_cast<uint64_t>(range.from_value);
    if (range.step == 0 || distance % range.step == 0) {
      return success();
    }
    return failure(range_reason(name, "integer"));
  }
  if (!descriptor.floating_point_range.empty() && value.get_type() == PARAMETER_DOUBLE) {
    const auto & range = descriptor.floating_point_range[0];
    const double v = value.get<double>();
    if (nearly_equal(v, range.from_value) || nearly_equal(v, range.to_value)) {
      return success();
    }
    if (!(v >= range.from_value && v <= range.to_value)) {
      return failure(range_reason(name, "floating point"));
    }
    if (range.step == 0.0) {
      return success();
    }
    const double steps = std::round((v - range.from_value) / range.step);
    if (nearly_equal(v, range.from_value + steps * range.step)) {
      return success();
    }
    return failure(range_reason(name, "floating point"));
  }
  return success();
}

builtin_interfaces::msg::Time now_stamp()
{
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
  builtin_interfaces::msg::Time stamp;
  stamp.sec = static_cast<int32_t>(since_epoch / 1000000000);
  stamp.nanosec = static_cast<uint32_t>(since_epoch % 1000000000);
  return stamp;
}

void require_name(const std::string & name)
{
  if (name.empty()) {
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  }
}

}  // namespace

// Refuses changes from inside a set-parameters callback: the callback is asked about one
// change and must not start another.
class NodeParameters::MutationGuard
{
public:
  explicit MutationGuard(const NodeParameters & parameters)
  {
    if (parameters.in_callback_) {
      throw exceptions::ParameterModifiedInCallbackException(
              "cannot set or declare a parameter, or change the callback from within set "
              "callback");
    }
  }
};

NodeParameters::NodeParameters(
  std::string node_fqn, std::map<std::string, ParameterValue> overrides, bool allow_undeclared)
: node_fqn_(std::move(node_fqn)), overrides_(std::move(overrides)),
  allow_undeclared_(allow_undeclared)
{
}

void NodeParameters::set_event_sink(EventSink sink)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sink_ = std::move(sink);
}

const ParameterValue & NodeParameters::declare_parameter(
  const std::string & name, const ParameterValue & default_value,
  const ParameterDescriptor & descriptor, bool ignore_override)
{
  return declare(name, PARAMETER_NOT_SET, default_value, descriptor, ignore_override);
}

const ParameterValue & NodeParameters::declare_parameter(
  const std::string & name, ParameterType type, const ParameterDescriptor & descriptor,
  bool ignore_override)
{
  if (type == PARAMETER_NOT_SET) {
    throw std::invalid_argument(
            "declare_parameter(): the provided parameter type cannot be "
            "rclcpp::PARAMETER_NOT_SET");
  }
  if (descriptor.dynamic_typing) {
    throw std::invalid_argument(
            "declare_parameter(): cannot declare parameter of specific type and pass "
            "descriptor with `dynamic_typing=true`");
  }
  return declare(name, type, ParameterValue(), descriptor, ignore_override);
}

const ParameterValue & NodeParameters::declare(
  const std::string & name, ParameterType type, const ParameterValue & default_value,
  ParameterDescriptor descriptor, bool ignore_override)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(*this);
  require_name(name);
  if (parameters_.count(name) != 0) {
    throw exceptions::ParameterAlreadyDeclaredException(
            "parameter '" + name + "' has already been declared");
  }
  if (!descriptor.dynamic_typing) {
    if (type == PARAMETER_NOT_SET) {
      type = default_value.get_type();
    }
    if (type == PARAMETER_NOT_SET) {
      throw exceptions::InvalidParameterTypeException(
              name, "cannot declare a statically typed parameter with an uninitialized value");
    }
    descriptor.type = type;
  } else {
    descriptor.type = PARAMETER_NOT_SET;
  }
  descriptor.name = name;

  const ParameterValue * initial = &default_value;
  auto override_it = overrides_.find(name);
  if (!ignore_override && override_it != overrides_.end()) {
    initial = &override_it->second;
  }

  rcl_interfaces::msg::ParameterEvent event;
  if (initial->get_type() == PARAMETER_NOT_SET) {
    parameters_[name] = Info{ParameterValue(), descriptor};
  } else {
    InfoMap staged{{name, Info{ParameterValue(), descriptor}}};
    const Parameter parameter(name, *initial);
    const SetParametersResult result = check_and_store({parameter}, staged, true);
    if (!result.successful) {
      if (result.reason.rfind(kWrongTypeReason, 0) == 0) {
        throw exceptions::InvalidParameterTypeException(name, result.reason);
      }
      throw exceptions::InvalidParameterValueException(
              "parameter '" + name + "' could not be set: " + result.reason);
    }
    parameters_[name] = staged.at(name);
    event.new_parameters.push_back(parameter.to_parameter_msg());
  }
  publish(event);
  return parameters_.at(name).value;
}

void NodeParameters::undeclare_parameter(const std::string & name)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(*this);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException(
            "cannot undeclare parameter '" + name + "' which has not yet been declared");
  }
  if (it->second.descriptor.read_only) {
    throw exceptions::ParameterImmutableException(
            "cannot undeclare parameter '" + name + "' because it is read-only");
  }
  if (!it->second.descriptor.dynamic_typing) {
    throw exceptions::InvalidParameterTypeException(
            name, "cannot undeclare an statically typed parameter");
  }
  parameters_.erase(it);
  rcl_interfaces::msg::ParameterEvent event;
  event.deleted_parameters.push_back(Parameter(name).to_parameter_msg());
  publish(event);
}

bool NodeParameters::has_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return parameters_.count(name) != 0;
}

std::vector<SetParametersResult> NodeParameters::set_parameters(
  const std::vector<Parameter> & parameters)
{
  std::vector<SetParametersResult> results;
  results.reserve(parameters.size());
  for (const Parameter & parameter : parameters) {
    results.push_back(set_parameters_atomically({parameter}));
  }
  return results;
}

SetParametersResult NodeParameters::set_parameters_atomically(
  const std::vector<Parameter> & parameters)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(*this);

  std::vector<const Parameter *> to_declare;
  for (const Parameter & parameter : parameters) {
    const std::string & name = parameter.get_name();
    require_name(name);
    auto it = parameters_.find(name);
    if (it == parameters_.end()) {
      if (!allow_undeclared_) {
        throw exceptions::ParameterNotDeclaredException(
                "parameter '" + name + "' cannot be set because it was not declared");
      }
      to_declare.push_back(&parameter);
      continue;
    }
    if (it->second.descriptor.read_only) {
      return failure("parameter '" + name + "' cannot be set because it is read-only");
    }
  }

  // Parameters set before they are declared are declared with dynamic typing, taking the
  // value set (not an override: the caller asked for this value).
  const std::vector<Parameter> & to_set = parameters;
  std::vector<std::string> declared_names;
  for (const Parameter * parameter : to_declare) {
    if (parameter->get_type() != PARAMETER_NOT_SET) {
      declared_names.push_back(parameter->get_name());
    }
  }

  std::vector<std::string> deleted_names;
  for (const Parameter & parameter : to_set) {
    if (parameter.get_type() != PARAMETER_NOT_SET) {
      continue;
    }
    auto it = parameters_.find(parameter.get_name());
    if (it == parameters_.end() || it->second.value.get_type() == PARAMETER_NOT_SET) {
      continue;
    }
    if (!it->second.descriptor.dynamic_typing) {
      return failure("cannot undeclare a statically typed parameter");
    }
    deleted_names.push_back(parameter.get_name());
  }

  // Undeclared names that are only "set" to nothing are neither declared nor stored.
  std::vector<Parameter> stored;
  for (const Parameter & parameter : to_set) {
    const bool undeclared_and_empty = parameter.get_type() == PARAMETER_NOT_SET &&
      parameters_.count(parameter.get_name()) == 0;
    if (!undeclared_and_empty) {
      stored.push_back(parameter);
    }
  }

  InfoMap staged = parameters_;
  for (const std::string & name : declared_names) {
    ParameterDescriptor descriptor;
    descriptor.name = name;
    descriptor.dynamic_typing = true;
    staged[name] = Info{ParameterValue(), descriptor};
  }
  SetParametersResult result = check_and_store(stored, staged, true);
  if (!result.successful) {
    return result;
  }
  for (const std::string & name : deleted_names) {
    staged.erase(name);
  }
  parameters_ = std::move(staged);

  rcl_interfaces::msg::ParameterEvent event;
  for (const Parameter & parameter : stored) {
    const std::string & name = parameter.get_name();
    auto is_name = [&name](const std::string & other) {return other == name;};
    if (std::any_of(declared_names.begin(), declared_names.end(), is_name)) {
      event.new_parameters.push_back(parameter.to_parameter_msg());
    } else if (std::any_of(deleted_names.begin(), deleted_names.end(), is_name)) {
      event.deleted_parameters.push_back(parameter.to_parameter_msg());
    } else {
      event.changed_parameters.push_back(parameter.to_parameter_msg());
    }
  }
  publish(event);
  return result;
}

SetParametersResult NodeParameters::check_and_store(
  const std::vector<Parameter> & parameters, InfoMap & infos, bool ask_callbacks)
{
  for (const Parameter & parameter : parameters) {
    const std::string & name = parameter.get_name();
    ParameterDescriptor descriptor;
    descriptor.dynamic_typing = true;
    auto it = infos.find(name);
    if (it != infos.end()) {
      descriptor = it->second.descriptor;
    }
    const ParameterType declared = static_cast<ParameterType>(descriptor.type);
    if (!descriptor.dynamic_typing && declared != parameter.get_type()) {
      return failure(wrong_type_reason(name, declared, parameter.get_type()));
    }
    SetParametersResult in_range = check_range(name, descriptor, parameter.get_parameter_value());
    if (!in_range.successful) {
      return in_range;
    }
  }
  if (ask_callbacks) {
    SetParametersResult accepted = call_callbacks(parameters);
    if (!accepted.successful) {
      return accepted;
    }
  }
  for (const Parameter & parameter : parameters) {
    Info & info = infos[parameter.get_name()];
    info.descriptor.name = parameter.get_name();
    if (info.descriptor.dynamic_typing) {
      info.descriptor.type = parameter.get_type();
    }
    info.value = parameter.get_parameter_value();
  }
  return success();
}

SetParametersResult NodeParameters::call_callbacks(const std::vector<Parameter> & parameters)
{
  struct Reset
  {
    bool & flag;
    ~Reset() {flag = false;}
  };
  in_callback_ = true;
  Reset reset{in_callback_};
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ) {
    auto handle = it->lock();
    if (!handle) {
      it = callbacks_.erase(it);
      continue;
    }
    if (handle->callback) {
      SetParametersResult result = handle->callback(parameters);
      if (!result.successful) {
        return result;
      }
    }
    ++it;
  }
  return success();
}

void NodeParameters::publish(rcl_interfaces::msg::ParameterEvent & event) const
{
  if (!sink_) {
    return;
  }
  event.node = node_fqn_;
  event.stamp = now_stamp();
  sink_(event);
}

std::vector<Parameter> NodeParameters::get_parameters(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<Parameter> result;
  result.reserve(names.size());
  for (const std::string & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      result.emplace_back(name, it->second.value);
    } else if (allow_undeclared_) {
      result.emplace_back(name);
    } else {
      throw exceptions::ParameterNotDeclaredException(name);
    }
  }
  return result;
}

Parameter NodeParameters::get_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    if (allow_undeclared_) {
      return Parameter(name);
    }
    throw exceptions::ParameterNotDeclaredException(name);
  }
  if (it->second.value.get_type() == PARAMETER_NOT_SET && !it->second.descriptor.dynamic_typing) {
    throw exceptions::ParameterUninitializedException(name);
  }
  return Parameter(name, it->second.value);
}

bool NodeParameters::get_parameter(const std::string & name, Parameter & parameter) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end() || it->second.value.get_type() == PARAMETER_NOT_SET) {
    return false;
  }
  parameter = Parameter(name, it->second.value);
  return true;
}

bool NodeParameters::get_parameters_by_prefix(
  const std::string & prefix, std::map<std::string, Parameter> & parameters) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string start = prefix.empty() ? "" : prefix + ".";
  bool found = false;
  for (const auto & entry : parameters_) {
    if (entry.first.compare(0, start.size(), start) == 0 && entry.first.size() > start.size()) {
      parameters[entry.first.substr(start.size())] = Parameter(entry.first, entry.second.value);
      found = true;
    }
  }
  return found;
}

std::vector<ParameterDescriptor> NodeParameters::describe_parameters(
  const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<ParameterDescriptor> result;
  result.reserve(names.size());
  for (const std::string & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      result.push_back(it->second.descriptor);
    } else if (allow_undeclared_) {
      ParameterDescriptor descriptor;
      descriptor.name = name;
      result.push_back(descriptor);
    } else {
      throw exceptions::ParameterNotDeclaredException(name);
    }
  }
  return result;
}

std::vector<uint8_t> NodeParameters::get_parameter_types(
  const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> result;
  result.reserve(names.size());
  for (const std::string & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      result.push_back(it->second.value.get_type());
    } else if (allow_undeclared_) {
      result.push_back(PARAMETER_NOT_SET);
    } else {
      throw exceptions::ParameterNotDeclaredException(name);
    }
  }
  return result;
}

rcl_interfaces::msg::ListParametersResult NodeParameters::list_parameters(
  const std::vector<std::string> & prefixes, uint64_t depth) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Depth 0 lists every level; otherwise a name may have fewer than `depth` separators
  // below the prefix.
  auto within_depth = [depth](const std::string & rest) {
      return depth == 0 ||
             static_cast<uint64_t>(std::count(rest.begin(), rest.end(), '.')) < depth;
    };
  rcl_interfaces::msg::ListParametersResult result;
  for (const auto & entry : parameters_) {
    const std::string & name = entry.first;
    bool listed = prefixes.empty() && within_depth(name);
    for (const std::string & prefix : prefixes) {
      if (listed) {
        break;
      }
      if (name == prefix) {
        listed = true;
      } else if (name.compare(0, prefix.size() + 1, prefix + ".") == 0) {
        listed = within_depth(name.substr(prefix.size()));
      }
    }
    if (!listed) {
      continue;
    }
    result.names.push_back(name);
    const size_t last_separator = name.find_last_of('.');
    if (last_separator != std::string::npos) {
      const std::string group = name.substr(0, last_separator);
      if (std::find(result.prefixes.begin(), result.prefixes.end(), group) ==
        result.prefixes.end())
      {
        result.prefixes.push_back(group);
      }
    }
  }
  return result;
}

NodeParameters::CallbackHandle::SharedPtr NodeParameters::add_on_set_parameters_callback(
  CallbackHandle::OnParametersSetCallbackType callback)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(*this);
  auto handle = std::make_shared<CallbackHandle>();
  handle->callback = std::move(callback);
  callbacks_.emplace_front(handle);
  return handle;
}

void NodeParameters::remove_on_set_parameters_callback(const CallbackHandle * handle)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(*this);
  auto it = std::find_if(
    callbacks_.begin(), callbacks_.end(),
    [handle](const CallbackHandle::WeakPtr & candidate) {
      return candidate.lock().get() == handle;
    });
  if (handle == nullptr || it == callbacks_.end()) {
    throw std::runtime_error("Callback doesn't exist");
  }
  callbacks_.erase(it);
}

}  // namespace detail
}  // namespace rclcpp
