/*
 * Separates receiving a request from answering it, so a reply can follow long after.
 * request_buffer() supplies the memory for an incoming request, handle_request() passes the filled
 * request and its id to the handler, and whoever keeps that id can answer later through
 * send_response().
 */
#ifndef RCLCPP_ACTION__DETAIL__ACTION_SERVICE_HPP_
#define RCLCPP_ACTION__DETAIL__ACTION_SERVICE_HPP_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rclcpp/service.hpp"
#include "rmw/types.h"
#include "rosidl_typesupport_cpp/service_type_support.hpp"

namespace rclcpp_action
{
namespace detail
{

/// A service whose response may be sent later and from another thread: an action's
/// get_result is answered only when its goal ends.
template<typename ServiceT>
class ActionService : public rclcpp::ServiceBase
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using Handler = std::function<void (const rmw_request_id_t &, std::shared_ptr<Request>)>;

  ActionService(
    std::shared_ptr<rclcpp::detail::NodeCore> node, const std::string & service_name,
    const rmw_qos_profile_t & qos_profile, Handler handler)
  : rclcpp::ServiceBase(
      std::move(node), rosidl_typesupport_cpp::get_service_type_support_handle<ServiceT>(),
      service_name, qos_profile),
    handler_(std::move(handler))
  {}

  void send_response(const rmw_request_id_t & request_id, const Response & response)
  {
    send_response_type_erased(request_id, &response);
  }

protected:
  // Allocates only when the previous buffer was handed over; one that never reached the handler is
  // reused.
  void * request_buffer() override
  {
    if (!next_request_) {
      next_request_ = std::make_shared<Request>();
    }
    return next_request_.get();
  }

  void handle_request(const rmw_request_id_t & request_id) override
  {
    // The move leaves next_request_ null, so the next request gets fresh memory and cannot
    // overwrite one the handler still holds.
    handler_(request_id, std::move(next_request_));
  }

private:
  Handler handler_;
  std::shared_ptr<Request> next_request_;
};

}  // namespace detail
}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__DETAIL__ACTION_SERVICE_HPP_
