/*
 * Gives the middleware tests a plain Fast DDS peer and ways to wait for asynchronous results.
 * Signal counts notifications, and DiscoveryRecorder collects what Fast DDS reports on its own
 * threads, each guarding its state with one mutex. RawParticipant opens a loopback or
 * shared-memory participant whose topics carry RawBytesType, so a test writes and reads payload
 * bytes unchanged. A recorder passed to RawParticipant has to outlive it, because discovery
 * callbacks use it until the participant is deleted. Waiting predicates run with the mutex free,
 * so they may call the locking accessors.
 */
#include "test_support.hpp"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "veltra_test_support/test_domain.hpp"

namespace test_support
{

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;

namespace
{

// A deadline for the waits only, never a measured bound: generous enough for a loaded CI.
constexpr std::chrono::seconds kSafetyDeadline{30};

// Lays the GUID out in wire order: the 12 prefix bytes fill indexes 0 to 11 and the 4 entity id
// bytes fill 12 to 15. Endpoints of one participant therefore share the first 12 bytes.
std::array<uint8_t, 16> bytes_of_guid(const frtps::GUID_t & guid)
{
  std::array<uint8_t, 16> bytes{};
  std::copy(guid.guidPrefix.value, guid.guidPrefix.value + 12, bytes.begin());
  std::copy(guid.entityId.value, guid.entityId.value + 4, bytes.begin() + 12);
  return bytes;
}

}  // namespace

size_t private_domain()
{
  return static_cast<size_t>(veltra_test::claim_test_domain());
}

rclcpp::middleware::ParticipantOptions local_options(size_t domain)
{
  rclcpp::middleware::ParticipantOptions options;
  options.domain_id = domain;
  options.localhost_only = true;
  return options;
}

// The returned callable holds a bare pointer to this Signal, so the Signal must outlive every
// entity that was given it.
rclcpp::middleware::Notifier Signal::notifier()
{
  return [this]() {notify();};
}

void Signal::notify()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  // Notifying after the lock is released lets a woken waiter take the mutex without first blocking
  // on this thread.
  cv_.notify_all();
}

uint64_t Signal::count()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool Signal::wait_for(const std::function<bool()> & pred)
{
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The count is read before pred() runs, so a notification arriving during the check is not
    // lost. If seen is 4 and notify() makes it 5 meanwhile, the wait below finds the counts
    // different and returns at once.
    const uint64_t seen = count_;
    // The mutex is not recursive, so holding it here would deadlock a predicate that calls count()
    // and would block notify().
    lock.unlock();
    if (pred()) {
      return true;
    }
    lock.lock();
    // The short re-check covers events raised by entities without our notifier.
    if (!cv_.wait_until(
        lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
        [&]() {return count_ != seen;}) &&
      std::chrono::steady_clock::now() >= deadline)
    {
      lock.unlock();
      // One last check catches a condition that became true without a notification during the
      // final wait.
      return pred();
    }
  }
}

// Only first discovery is recorded; changes and departures are ignored, so the list is a history
// and an entry stays after its participant has gone.
void DiscoveryRecorder::on_participant_discovery(
  fdds::DomainParticipant *, frtps::ParticipantDiscoveryInfo && info)
{
  if (info.status != frtps::ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT) {
    return;
  }
  DiscoveredParticipant p;
  p.guid = bytes_of_guid(info.info.m_guid);
  p.name = info.info.m_participantName.to_string();
  p.user_data.assign(info.info.m_userData.data_vec().begin(), info.info.m_userData.data_vec().end());
  // Default and metatraffic locators are merged, so one present in both lists appears twice.
  // Unicast and multicast stay apart so that tests can examine them separately.
  for (const auto * list : {&info.info.default_locators, &info.info.metatraffic_locators}) {
    for (const auto & locator : list->unicast) {
      p.locators.push_back(locator);
    }
    for (const auto & locator : list->multicast) {
      p.multicast_locators.push_back(locator);
    }
  }
  {
    // The record is built before locking, which keeps the critical section down to the append.
    std::lock_guard<std::mutex> lock(mutex_);
    participants_.push_back(p);
  }
  cv_.notify_all();
}

// A discovered subscriber is stored as an endpoint with is_reader true; on_publisher_discovery
// fills the same list with false. Removal does not erase entries.
void DiscoveryRecorder::on_subscriber_discovery(
  fdds::DomainParticipant *, frtps::ReaderDiscoveryInfo && info)
{
  if (info.status != frtps::ReaderDiscoveryInfo::DISCOVERED_READER) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints_.push_back(
      DiscoveredEndpoint{info.info.topicName().to_string(), info.info.typeName().to_string(), true,
        bytes_of_guid(info.info.guid())});
  }
  cv_.notify_all();
}

void DiscoveryRecorder::on_publisher_discovery(
  fdds::DomainParticipant *, frtps::WriterDiscoveryInfo && info)
{
  if (info.status != frtps::WriterDiscoveryInfo::DISCOVERED_WRITER) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints_.push_back(
      DiscoveredEndpoint{info.info.topicName().to_string(), info.info.typeName().to_string(),
        false, bytes_of_guid(info.info.guid())});
  }
  cv_.notify_all();
}

// Returns a copy, so the caller can iterate while discovery threads keep appending.
std::vector<DiscoveredEndpoint> DiscoveryRecorder::endpoints()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoints_;
}

std::vector<DiscoveredParticipant> DiscoveryRecorder::participants()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return participants_;
}

bool DiscoveryRecorder::wait_for(const std::function<bool()> & pred)
{
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  for (;;) {
    if (pred()) {
      return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // pred() usually calls endpoints() or participants(), which lock this same mutex, so it must
      // be released first.
      lock.unlock();
      return pred();
    }
  }
}

// max_size bounds the whole payload, encapsulation header included, since samples carry that
// header themselves. The type has no key, and no type object or type information is generated for
// it.
RawBytesType::RawBytesType(const std::string & name, uint32_t max_size)
{
  setName(name.c_str());
  m_typeSize = max_size;
  m_isGetKeyDefined = false;
  auto_fill_type_object(false);
  auto_fill_type_information(false);
}

// The data pointer must refer to a RawSample. A sample larger than the payload buffer is refused
// before anything is written.
bool RawBytesType::serialize(void * data, frtps::SerializedPayload_t * payload)
{
  auto sample = static_cast<RawSample *>(data);
  if (sample->bytes.size() > payload->max_size) {
    return false;
  }
  std::copy(sample->bytes.begin(), sample->bytes.end(), payload->data);
  payload->length = static_cast<uint32_t>(sample->bytes.size());
  // The second header byte gives the byte order: 00 00 marks the payload CDR_BE and 00 01 marks it
  // CDR_LE. Samples shorter than two bytes count as little endian.
  payload->encapsulation = sample->bytes.size() > 1 && sample->bytes[1] == 0 ? CDR_BE : CDR_LE;
  return true;
}

bool RawBytesType::deserialize(frtps::SerializedPayload_t * payload, void * data)
{
  auto sample = static_cast<RawSample *>(data);
  sample->bytes.assign(payload->data, payload->data + payload->length);
  return true;
}

// The size is read when the provider is called, not here, so data must still be alive then.
std::function<uint32_t()> RawBytesType::getSerializedSizeProvider(void * data)
{
  return [data]() {return static_cast<uint32_t>(static_cast<RawSample *>(data)->bytes.size());};
}

void * RawBytesType::createData() {return new RawSample();}
void RawBytesType::deleteData(void * data) {delete static_cast<RawSample *>(data);}

RawParticipant::RawParticipant(size_t domain, DiscoveryRecorder * listener)
{
  auto factory = fdds::DomainParticipantFactory::get_instance();
  fdds::DomainParticipantQos qos = factory->get_default_participant_qos();
  qos.name("raw_test_participant");
  // With the built-in transports off, only the two added below are used: UDP restricted to
  // loopback, and shared memory, which stays on the host.
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.emplace_back("127.0.0.1");
  qos.transport().user_transports.push_back(udp);
  qos.transport().user_transports.push_back(
    std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
  // The empty mask turns off status callbacks only; Fast DDS delivers discovery callbacks to the
  // listener regardless of it.
  participant_ = factory->create_participant(
    static_cast<fdds::DomainId_t>(domain), qos, listener, fdds::StatusMask::none());
  if (participant_ == nullptr) {
    throw std::runtime_error("raw participant");
  }
  publisher_ = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
  subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
}

RawParticipant::~RawParticipant()
{
  // The factory refuses to delete a participant that still has entities, so these go first.
  // Writers and readers handed out earlier become invalid here.
  participant_->delete_contained_entities();
  fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
}

// Registers the type on first use and reuses a topic that already exists, since a participant
// cannot create the same topic name twice. For an existing name the topic keeps its first type,
// whatever type is passed now.
fdds::Topic * RawParticipant::topic(const std::string & name, const std::string & type)
{
  if (participant_->find_type(type).empty()) {
    // TypeSupport takes ownership of the new object, so it needs no delete.
    fdds::TypeSupport support(new RawBytesType(type));
    support.register_type(participant_);
  }
  if (auto existing = participant_->lookup_topicdescription(name)) {
    return static_cast<fdds::Topic *>(existing);
  }
  return participant_->create_topic(name, type, fdds::TOPIC_QOS_DEFAULT);
}

// Shared by writers and readers so that equal settings give both sides the same policies. Values
// other than keep_all, reliable and transient_local fall back to keep last, best effort and
// volatile.
template<typename Qos>
static void apply(const rclcpp::middleware::QosSettings & settings, Qos & qos)
{
  qos.history().kind = settings.history == rclcpp::middleware::HistoryPolicy::keep_all ?
    fdds::KEEP_ALL_HISTORY_QOS : fdds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = static_cast<int32_t>(settings.depth);
  qos.reliability().kind = settings.reliability == rclcpp::middleware::ReliabilityPolicy::reliable ?
    fdds::RELIABLE_RELIABILITY_QOS : fdds::BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind =
    settings.durability == rclcpp::middleware::DurabilityPolicy::transient_local ?
    fdds::TRANSIENT_LOCAL_DURABILITY_QOS : fdds::VOLATILE_DURABILITY_QOS;
  qos.data_sharing().off();
}

fdds::DataWriter * RawParticipant::create_writer(
  const std::string & topic_name, const std::string & type,
  const rclcpp::middleware::QosSettings & settings)
{
  fdds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
  apply(settings, qos);
  // Synchronous mode sends from the thread that calls write() instead of queueing the sample for a
  // background thread.
  qos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
  return publisher_->create_datawriter(topic(topic_name, type), qos);
}

fdds::DataReader * RawParticipant::create_reader(
  const std::string & topic_name, const std::string & type,
  const rclcpp::middleware::QosSettings & settings)
{
  fdds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
  apply(settings, qos);
  return subscriber_->create_datareader(topic(topic_name, type), qos);
}

// Checks before sleeping, so a condition that already holds returns without delay; otherwise it
// polls about every 5 ms until the deadline.
bool eventually(const std::function<bool()> & pred)
{
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Copies by the string's length, so embedded NULs survive. The caller must build such a string
// with an explicit length, because construction from a plain literal stops at the first NUL.
std::vector<uint8_t> bytes_of(const std::string & text_with_nul)
{
  return std::vector<uint8_t>(text_with_nul.begin(), text_with_nul.end());
}

}  // namespace test_support
