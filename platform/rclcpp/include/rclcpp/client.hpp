#ifndef RCLCPP__CLIENT_HPP_
#define RCLCPP__CLIENT_HPP_

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rclcpp/detail/duration.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/macros.hpp"
#include "rmw/types.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_cpp/service_type_support.hpp"

namespace rclcpp
{

namespace detail
{

/// A future together with the sequence number of the request it answers.
template<typename FutureT>
struct FutureAndRequestId
{
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id)
  : future(std::move(impl)), request_id(req_id) {}

  // NOLINTNEXTLINE(runtime/explicit): lets older code treat the result as the future itself
  operator FutureT &() {return this->future;}

  auto get() {return this->future.get();}
  bool valid() const noexcept {return this->future.valid();}
  void wait() const {return this->future.wait();}

  template<class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period> & timeout_duration) const
  {
    return this->future.wait_for(timeout_duration);
  }

  template<class Clock, class Duration>
  std::future_status wait_until(
    const std::chrono::time_point<Clock, Duration> & timeout_time) const
  {
    return this->future.wait_until(timeout_time);
  }

  FutureAndRequestId(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId & operator=(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId(const FutureAndRequestId & other) = delete;
  FutureAndRequestId & operator=(const FutureAndRequestId & other) = delete;
  ~FutureAndRequestId() = default;
};

}  // namespace detail

/// The type-independent part of a service client: availability and reply taking.
class ClientBase : public detail::ExecutableEntity
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  ClientBase(
    std::shared_ptr<detail::NodeCore> node, const rosidl_service_type_support_t * type_support,
    const std::string & service_name, const rmw_qos_profile_t & qos_profile);
  ~ClientBase() override;

  ClientBase(const ClientBase &) = delete;
  ClientBase & operator=(const ClientBase &) = delete;

  /// The fully qualified service name, after remapping.
  const char * get_service_name() const;

  /// A server is matched and can receive requests; false once the context is shut down.
  bool service_is_ready() const;

  /// Waits until the service is ready. Returns false on timeout and as soon as the context
  /// is shut down; a negative timeout waits without limit.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_service(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_service_nanoseconds(detail::saturated_nanoseconds(timeout));
  }

  bool execute_if_ready() override;

protected:
  /// Writes a request; returns its sequence number.
  int64_t send_request_type_erased(const void * request);

  /// The same for a request in wire form (CDR with its encapsulation header). Throws
  /// std::runtime_error for bytes without a CDR header.
  int64_t send_serialized_request_type_erased(const uint8_t * data, size_t length);
  /// Takes the next reply for this client in wire form, for clients that deliver bytes
  /// (they override execute_if_ready). False when none is left or the context is shut down.
  bool take_serialized_response_type_erased(std::vector<uint8_t> & payload, int64_t & sequence_number);

  virtual void * response_buffer() = 0;
  /// Completes the pending request with this sequence number, if there is one.
  virtual void handle_response(int64_t sequence_number) = 0;

private:
  bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);

  std::shared_ptr<detail::NodeCore> node_;
  std::string service_name_;
  std::unique_ptr<middleware::ServiceClient> handle_;
};

template<typename ServiceT>
class Client : public ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Client<ServiceT>)

  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using Promise = std::promise<SharedResponse>;
  using SharedPromise = std::shared_ptr<Promise>;
  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using CallbackType = std::function<void (SharedFuture)>;

  struct FutureAndRequestId : detail::FutureAndRequestId<Future>
  {
    using detail::FutureAndRequestId<Future>::FutureAndRequestId;

    SharedFuture share() noexcept {return this->future.share();}
  };

  struct SharedFutureAndRequestId : detail::FutureAndRequestId<SharedFuture>
  {
    using detail::FutureAndRequestId<SharedFuture>::FutureAndRequestId;
  };

  Client(
    std::shared_ptr<detail::NodeCore> node, const std::string & service_name,
    const rmw_qos_profile_t & qos_profile)
  : ClientBase(
      std::move(node), rosidl_typesupport_cpp::get_service_type_support_handle<ServiceT>(),
      service_name, qos_profile)
  {}

  /// Sends the request. The future is fulfilled while the client's node is spun, when the
  /// matching reply is taken.
  FutureAndRequestId async_send_request(SharedRequest request)
  {
    Promise promise;
    Future future = promise.get_future();
    int64_t id = send_and_register(request, Pending{std::move(promise), {}, {}});
    return FutureAndRequestId(std::move(future), id);
  }

  /// Sends the request; the callback runs on the spinning thread with the completed future.
  template<typename CallbackT>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT && callback)
  {
    static_assert(
      std::is_invocable_v<std::decay_t<CallbackT> &, SharedFuture>,
      "client callback must take a std::shared_future<std::shared_ptr<Response>>");
    Promise promise;
    SharedFuture future = promise.get_future().share();
    int64_t id = send_and_register(
      request, Pending{std::move(promise), future, CallbackType(std::forward<CallbackT>(callback))});
    return SharedFutureAndRequestId(std::move(future), id);
  }

  /// Forgets a pending request; its future then never completes. Returns whether it was
  /// pending.
  bool remove_pending_request(int64_t request_id)
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.erase(request_id) != 0;
  }

  /// Forgets every pending request; returns how many there were.
  size_t prune_pending_requests()
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    size_t count = pending_.size();
    pending_.clear();
    return count;
  }

protected:
  void * response_buffer() override
  {
    if (!next_response_) {
      next_response_ = std::make_shared<Response>();
    }
    return next_response_.get();
  }

  void handle_response(int64_t sequence_number) override
  {
    std::optional<Pending> pending;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto it = pending_.find(sequence_number);
      if (it == pending_.end()) {
        return;  // not ours, answered already, or removed: dropped (buffer reused)
      }
      pending.emplace(std::move(it->second));
      pending_.erase(it);
    }
    pending->promise.set_value(std::move(next_response_));
    if (pending->callback) {
      pending->callback(pending->shared_future);
    }
  }

private:
  struct Pending
  {
    Promise promise;
    SharedFuture shared_future;
    CallbackType callback;
  };

  int64_t send_and_register(const SharedRequest & request, Pending && pending)
  {
    if (!request) {
      throw std::invalid_argument("cannot send a null request");
    }
    // Registering under the lock that reply handling takes means a reply can never be
    // looked up before its request is known.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    int64_t id = send_request_type_erased(request.get());
    pending_.emplace(id, std::move(pending));
    return id;
  }

  std::mutex pending_mutex_;
  std::map<int64_t, Pending> pending_;
  SharedResponse next_response_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLIENT_HPP_
