#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/rtps/common/WriteParams.h>

#include "rclcpp/detail/middleware.hpp"

#include "node_impl.hpp"
#include "test_support.hpp"
#include "test_types.hpp"

namespace mw = rclcpp::middleware;
namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;
using test_support::RawSample;
using test_support::Signal;

namespace
{

// A server that answers every request with q1 = 10 * x and sol = the request's y.
struct EchoServer
{
  explicit EchoServer(size_t domain)
  : participant(mw::create_participant(test_support::local_options(domain))),
    node(participant->create_node("reach_solver", "/")),
    server(node->create_service(
        test_types::invkin_type_support(), "/invkin", mw::QosSettings{}, signal.notifier()))
  {
  }

  // Answers whatever is pending; returns how many were answered.
  size_t serve()
  {
    size_t answered = 0;
    test_types::InvkinRequest request;
    mw::RequestId id;
    while (server->take_request(&request, id)) {
      test_types::InvkinResponse response;
      response.sol = static_cast<int8_t>(request.y);
      response.q1 = request.x * 10.0f;
      response.q2 = request.z;
      EXPECT_TRUE(server->send_response(id, &response));
      ++answered;
    }
    return answered;
  }

  Signal signal;
  std::shared_ptr<mw::Participant> participant;
  std::shared_ptr<mw::Node> node;
  std::unique_ptr<mw::ServiceServer> server;
};

struct Client
{
  Client(size_t domain, const std::string & name)
  : participant(mw::create_participant(test_support::local_options(domain))),
    node(participant->create_node(name, "/")),
    client(node->create_client(
        test_types::invkin_type_support(), "/invkin", mw::QosSettings{}, signal.notifier()))
  {
  }

  Signal signal;
  std::shared_ptr<mw::Participant> participant;
  std::shared_ptr<mw::Node> node;
  std::unique_ptr<mw::ServiceClient> client;
};

}  // namespace

TEST(Services, TwoClientsOfOneServiceEachGetOnlyTheirOwnResponses)
{
  const size_t domain = test_support::private_domain();
  Client a(domain, "client_a");
  Client b(domain, "client_b");
  EXPECT_FALSE(a.client->service_is_available());  // nobody serves on this domain yet
  EchoServer server(domain);
  ASSERT_TRUE(a.signal.wait_for([&]() {return a.client->service_is_available();}));
  ASSERT_TRUE(b.signal.wait_for([&]() {return b.client->service_is_available();}));

  // Interleaved requests; y tells the clients apart in the answers.
  std::map<int64_t, float> asked_by_a;
  std::map<int64_t, float> asked_by_b;
  for (int i = 1; i <= 3; ++i) {
    const test_types::InvkinRequest from_a{float(i), 1.0f, 0.5f};
    const test_types::InvkinRequest from_b{float(100 + i), 2.0f, 0.5f};
    asked_by_a[a.client->send_request(&from_a)] = from_a.x;
    asked_by_b[b.client->send_request(&from_b)] = from_b.x;
  }
  EXPECT_EQ(asked_by_a.begin()->first, 1);  // numbering per client starts at 1
  EXPECT_EQ(asked_by_b.rbegin()->first, 3);

  size_t answered = 0;
  ASSERT_TRUE(server.signal.wait_for([&]() {answered += server.serve(); return answered == 6;}));

  for (auto * side : {&a, &b}) {
    auto & asked = side == &a ? asked_by_a : asked_by_b;
    const int8_t tag = side == &a ? 1 : 2;
    std::map<int64_t, test_types::InvkinResponse> got;
    ASSERT_TRUE(side->signal.wait_for([&]() {
        // A reply to a client whose reply reader our writer has not matched yet is held
        // and sent on a later turn of the server's consumer, as an executor takes again
        // when the match wakes it: the server keeps its turns while the clients wait.
        answered += server.serve();
        test_types::InvkinResponse response;
        int64_t sequence = 0;
        while (side->client->take_response(&response, sequence)) {
          got[sequence] = response;
        }
        return got.size() >= asked.size();
      }));
    ASSERT_EQ(got.size(), asked.size());
    for (const auto & entry : got) {
      ASSERT_EQ(asked.count(entry.first), 1u) << "unexpected sequence " << entry.first;
      EXPECT_EQ(entry.second.sol, tag);
      EXPECT_EQ(entry.second.q1, asked[entry.first] * 10.0f);
    }
  }
  EXPECT_EQ(answered, 6u);  // no request came twice
  test_types::InvkinResponse leftover;
  int64_t sequence = 0;
  EXPECT_FALSE(a.client->take_response(&leftover, sequence));
  EXPECT_FALSE(b.client->take_response(&leftover, sequence));
}

TEST(Services, RepliesAddressedToSomeoneElseAreIgnored)
{
  const size_t domain = test_support::private_domain();
  Client ours(domain, "client");
  test_support::RawParticipant raw(domain);
  auto raw_server_writer = raw.create_writer(
    "rr/invkinReply", "veltra_interfaces::srv::dds_::Invkin_Response_");
  auto raw_server_reader = raw.create_reader(
    "rq/invkinRequest", "veltra_interfaces::srv::dds_::Invkin_Request_");
  ASSERT_TRUE(ours.signal.wait_for([&]() {return ours.client->service_is_available();}));

  const test_types::InvkinRequest request{1.0f, 2.0f, 3.0f};
  const int64_t sequence = ours.client->send_request(&request);

  // Learn our client's reply-reader GUID from the request, as a server would.
  RawSample raw_request;
  fdds::SampleInfo info;
  ASSERT_TRUE(test_support::eventually([&]() {
      return raw_server_reader->take_next_sample(&raw_request, &info) == ReturnCode_t::RETCODE_OK;
    }));
  const frtps::GUID_t client_reader = info.related_sample_identity.writer_guid();
  ASSERT_NE(client_reader, frtps::GUID_t::unknown());
  // A reply written before the raw writer has matched our reader would be lost to it.
  ASSERT_TRUE(test_support::eventually([&]() {
      fdds::PublicationMatchedStatus matched;
      raw_server_writer->get_publication_matched_status(matched);
      return matched.current_count >= 1;
    }));

  // sol = 7, q1..q3 = 0, little endian.
  RawSample reply{{0x00, 0x01, 0x00, 0x00, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  frtps::GUID_t stranger = client_reader;
  stranger.guidPrefix.value[0] ^= 0xff;
  std::vector<frtps::WriteParams> foreign(3);
  foreign[0].related_sample_identity().writer_guid(stranger);
  foreign[0].related_sample_identity().sequence_number(frtps::SequenceNumber_t(0, 1));
  foreign[1].related_sample_identity().writer_guid(frtps::GUID_t::unknown());  // no addressee
  foreign[2].related_sample_identity().writer_guid(raw_server_writer->guid());
  for (auto & params : foreign) {
    ASSERT_TRUE(raw_server_writer->write(&reply, params));
  }
  // Then the real answer, so the test knows the foreign ones have been seen.
  reply.bytes[4] = 9;
  frtps::WriteParams mine;
  mine.related_sample_identity().writer_guid(client_reader);
  mine.related_sample_identity().sequence_number(frtps::SequenceNumber_t(
      static_cast<uint64_t>(sequence)));
  ASSERT_TRUE(raw_server_writer->write(&reply, mine));

  std::vector<std::pair<int64_t, int8_t>> got;
  ASSERT_TRUE(ours.signal.wait_for([&]() {
      test_types::InvkinResponse response;
      int64_t seq = 0;
      while (ours.client->take_response(&response, seq)) {
        got.emplace_back(seq, response.sol);
      }
      return !got.empty();
    }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, sequence);
  EXPECT_EQ(got[0].second, 9);
}

TEST(Services, OurServerAnswersAPlainDdsClientTheRos2Way)
{
  const size_t domain = test_support::private_domain();
  EchoServer server(domain);
  test_support::RawParticipant raw(domain);
  auto request_writer = raw.create_writer(
    "rq/invkinRequest", "veltra_interfaces::srv::dds_::Invkin_Request_");
  auto reply_reader = raw.create_reader(
    "rr/invkinReply", "veltra_interfaces::srv::dds_::Invkin_Response_");
  ASSERT_TRUE(test_support::eventually([&]() {
      fdds::PublicationMatchedStatus w;
      fdds::SubscriptionMatchedStatus r;
      request_writer->get_publication_matched_status(w);
      reply_reader->get_subscription_matched_status(r);
      return w.current_count == 1 && r.current_count == 1;
    }));

  // x = 2.0f, y = 5.0f (tag), z = 0: little-endian floats.
  RawSample request{{0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0x40, 0, 0, 0xa0, 0x40, 0, 0, 0, 0}};
  // One client names its reply reader (ROS 2 since Foxy), an older one names nothing and is
  // answered by its writer's GUID.
  frtps::WriteParams with_reader;
  with_reader.related_sample_identity().writer_guid(reply_reader->guid());
  ASSERT_TRUE(request_writer->write(&request, with_reader));
  frtps::WriteParams plain;
  ASSERT_TRUE(request_writer->write(&request, plain));

  size_t answered = 0;
  ASSERT_TRUE(server.signal.wait_for([&]() {answered += server.serve(); return answered == 2;}));

  std::vector<fdds::SampleInfo> infos;
  std::vector<RawSample> replies;
  ASSERT_TRUE(test_support::eventually([&]() {
      RawSample sample;
      fdds::SampleInfo info;
      while (reply_reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        if (info.valid_data) {
          infos.push_back(info);
          replies.push_back(sample);
        }
      }
      return replies.size() >= 2;
    }));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(infos[0].related_sample_identity.writer_guid(), reply_reader->guid());
  EXPECT_EQ(infos[0].related_sample_identity.sequence_number(), with_reader.sample_identity().sequence_number());
  EXPECT_EQ(infos[1].related_sample_identity.writer_guid(), request_writer->guid());
  EXPECT_EQ(infos[1].related_sample_identity.sequence_number(), plain.sample_identity().sequence_number());
  // Payload: sol = 5, q1 = 20.0f.
  ASSERT_EQ(replies[0].bytes.size(), 20u);
  EXPECT_EQ(replies[0].bytes[4], 5);
  float q1;
  std::memcpy(&q1, &replies[0].bytes[8], 4);
  EXPECT_EQ(q1, 20.0f);
}

TEST(Services, AvailabilityFollowsTheServer)
{
  const size_t domain = test_support::private_domain();
  Client client(domain, "client");
  auto server = std::make_unique<EchoServer>(domain);
  ASSERT_TRUE(client.signal.wait_for([&]() {return client.client->service_is_available();}));
  server.reset();
  ASSERT_TRUE(client.signal.wait_for([&]() {return !client.client->service_is_available();}));
}

TEST(Services, ResponseToAClientThatIsGoneIsReportedNotSent)
{
  const size_t domain = test_support::private_domain();
  EchoServer server(domain);
  auto client = std::make_unique<Client>(domain, "client");
  ASSERT_TRUE(client->signal.wait_for([&]() {return client->client->service_is_available();}));
  const test_types::InvkinRequest request{1.0f, 1.0f, 1.0f};
  client->client->send_request(&request);
  test_types::InvkinRequest taken;
  mw::RequestId id;
  ASSERT_TRUE(server.signal.wait_for([&]() {return server.server->take_request(&taken, id);}));
  client.reset();
  // Wait until the server's side has seen the client's reply reader go, then answer.
  auto & graph = dynamic_cast<mw::NodeImpl &>(*server.node).participant().graph();
  ASSERT_TRUE(test_support::eventually([&]() {
      return graph.count("rr/invkinReply", mw::EndpointKind::reader) == 0;
    }));
  // The writer hears of the unmatch on its own schedule; until then a reply is held (and
  // dropped later), after it every reply to that client is refused.
  const test_types::InvkinResponse response{};
  EXPECT_TRUE(test_support::eventually([&]() {return !server.server->send_response(id, &response);}));
  EXPECT_FALSE(server.server->send_response(id, &response));
}
