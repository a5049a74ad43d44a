// A client that never takes its replies: plain Fast-DDS, it writes `count` Invkin requests
// that name a reply reader which does not exist, then stays until SIGINT/SIGTERM. Requests
// carry x = 500, 501, ...
//
// Usage: test_forged_client count   (domain from ROS_DOMAIN_ID)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "test_support.hpp"

namespace
{

volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
  g_stop = 1;
}

}  // namespace

int main(int argc, char ** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: test_forged_client count\n");
    return 1;
  }
  const int count = std::atoi(argv[1]);
  const char * domain_text = std::getenv("ROS_DOMAIN_ID");
  const size_t domain = domain_text != nullptr ? std::strtoul(domain_text, nullptr, 10) : 0;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  {
    test_support::RawParticipant raw(domain);
    auto writer = raw.create_writer(
      "rq/invkinRequest", "veltra_interfaces::srv::dds_::Invkin_Request_");
    const bool matched = test_support::eventually([&]() {
        eprosima::fastdds::dds::PublicationMatchedStatus status;
        writer->get_publication_matched_status(status);
        return status.current_count > 0 || g_stop;
      });
    if (!matched || g_stop) {
      std::printf("no server\n");
      return 2;
    }
    // A reader GUID of our own participant that no reader has: entity kind 0x07.
    eprosima::fastrtps::rtps::GUID_t nobody = writer->guid();
    nobody.entityId.value[2] = 0x7f;
    nobody.entityId.value[3] = 0x07;
    for (int i = 0; i < count; ++i) {
      const float x = 500.0f + static_cast<float>(i);
      test_support::RawSample request{{0x00, 0x01, 0x00, 0x00}};
      request.bytes.resize(16, 0);
      std::memcpy(&request.bytes[4], &x, sizeof(x));
      eprosima::fastrtps::rtps::WriteParams params;
      params.related_sample_identity().writer_guid(nobody);
      if (!writer->write(&request, params)) {
        std::printf("write failed\n");
        return 3;
      }
    }
    std::printf("forged %d\n", count);
    std::fflush(stdout);
    while (!g_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return 0;
}
