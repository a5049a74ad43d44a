#ifndef RCLCPP__SERVICE_HPP_
#define RCLCPP__SERVICE_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/macros.hpp"
#include "rmw/types.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_cpp/service_type_support.hpp"

namespace rclcpp
{

/// The type-independent part of a service server: one request per execution.
class ServiceBase : public detail::ExecutableEntity
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServiceBase)

  ServiceBase(
    std::shared_ptr<detail::NodeCore> node, const rosidl_service_type_support_t * type_support,
    const std::string & service_name, const rmw_qos_profile_t & qos_profile);
  ~ServiceBase() override;

  ServiceBase(const ServiceBase &) = delete;
  ServiceBase & operator=(const ServiceBase &) = delete;

  /// The fully qualified service name, after remapping.
  const char * get_service_name() const;

  bool execute_if_ready() override;

protected:
  virtual void * request_buffer() = 0;
  /// Runs the callback for the request in the buffer and sends its response.
  virtual void handle_request(const rmw_request_id_t & request_id) = 0;

  /// Sends a response; a client that went away is not an error (the middleware warns).
  void send_response_type_erased(const rmw_request_id_t & request_id, const void * response);

private:
  std::shared_ptr<detail::NodeCore> node_;
  std::string service_name_;
  std::unique_ptr<middleware::ServiceServer> handle_;
};

template<typename ServiceT>
class Service : public ServiceBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Service<ServiceT>)

  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using CallbackType = std::function<
    void (const std::shared_ptr<rmw_request_id_t> &, SharedRequest, SharedResponse)>;

  Service(
    std::shared_ptr<detail::NodeCore> node, const std::string & service_name,
    CallbackType callback, const rmw_qos_profile_t & qos_profile)
  : ServiceBase(
      std::move(node), rosidl_typesupport_cpp::get_service_type_support_handle<ServiceT>(),
      service_name, qos_profile),
    callback_(std::move(callback))
  {}

  void send_response(rmw_request_id_t & request_id, Response & response)
  {
    send_response_type_erased(request_id, &response);
  }

protected:
  void * request_buffer() override
  {
    if (!next_request_) {
      next_request_ = std::make_shared<Request>();
    }
    return next_request_.get();
  }

  void handle_request(const rmw_request_id_t & request_id) override
  {
    auto header = std::make_shared<rmw_request_id_t>(request_id);
    auto response = std::make_shared<Response>();
    callback_(header, std::move(next_request_), response);
    send_response_type_erased(request_id, response.get());
  }

private:
  CallbackType callback_;
  SharedRequest next_request_;
};

namespace detail
{

/// Accepts service callbacks taking (request, response) or (request header, request,
/// response), each as shared pointers; free functions, lambdas and std::bind alike.
template<typename ServiceT, typename CallbackT>
typename Service<ServiceT>::CallbackType make_service_callback(CallbackT && callback)
{
  using Stored = std::decay_t<CallbackT>;
  using SharedRequest = typename Service<ServiceT>::SharedRequest;
  using SharedResponse = typename Service<ServiceT>::SharedResponse;
  using Header = std::shared_ptr<rmw_request_id_t>;
  if constexpr (std::is_invocable_v<Stored &, SharedRequest, SharedResponse>) {
    return [cb = Stored(std::forward<CallbackT>(callback))](
      const Header &, SharedRequest request, SharedResponse response) mutable {
             cb(std::move(request), std::move(response));
           };
  } else if constexpr (std::is_invocable_v<Stored &, Header, SharedRequest, SharedResponse>) {
    return [cb = Stored(std::forward<CallbackT>(callback))](
      const Header & header, SharedRequest request, SharedResponse response) mutable {
             cb(header, std::move(request), std::move(response));
           };
  } else {
    static_assert(
      dependent_false<CallbackT>::value,
      "service callback must take (std::shared_ptr<Request>, std::shared_ptr<Response>) or "
      "(std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>, "
      "std::shared_ptr<Response>)");
    return {};
  }
}

}  // namespace detail

}  // namespace rclcpp

#endif  // RCLCPP__SERVICE_HPP_
