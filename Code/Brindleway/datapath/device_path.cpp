/*
 * Moves IP packets between the virtual adapter and the tunnel socket. On the read side, bytes from
 * the device collect in one buffer, are cut into whole datagrams, and each is filtered (IPv6,
 * broadcast and multicast dropped) and then encrypted. Encryption is done either by handing the
 * datagram to the outbound crypto pipeline or inline, before it is queued for the socket. On the
 * write side, decrypted packets from the adapter's queue are fragmented to the MTU when needed and
 * written to the device in batches. A packet the device did not take is kept in writeBuffer and
 * goes first next time, so packet order is kept across partial and pending writes.
 */
#include "Brindleway/datapath/device_path.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/datapath/esp_packet.h"
#include "Brindleway/datapath/hex_dump.h"
#include "Brindleway/datapath/ip_comp.h"
#include "Brindleway/datapath/ip_frag.h"
#include "Brindleway/datapath/traffic_counters.h"
#include "platform/net/ipv4_header.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"
#include "support/wire.h"

namespace brindleway {
namespace {

namespace ipv4 = platform::net::ipv4;

// The IPv6 payload length field excludes this fixed header, so 40 is added to get the datagram's
// total length.
constexpr size_t kIpv6HeaderLength = 40;

uint32_t Destination(const uint8_t* packet) { return wire::GetU32BE(packet + ipv4::kDestinationAt); }

// Every byte held is dropped; the buffer stays for the next read.
void DropHeld(AdapterContext& adapter) { buf_desc_reset(adapter.readBuffer.get()); }

// One whole datagram on its way to the tunnel.
void SendToTunnel(const AdapterContext& adapter, SocketContext& socket, BufDescPtr packet) {
  const uint8_t* data = packet->pData;
  if ((data[0] >> 4) == 6) {
    DebugTrace(TRACE_PACKETS, "Drop IPv6 packet (%d bytes)\n", packet->dwLength);
    return;
  }
  // Both checks read the IPv4 destination; an IPv6 packet never gets here.
  if (is_broadcast(adapter.ownAddress, adapter.prefixLength, data) || is_multicast(data)) {
    DebugTrace(TRACE_PACKETS, "Drop broadcat or multicast packet: %u\n", Destination(data));
    return;
  }
  // The packet is dropped rather than letting the socket's queue grow past kTunIoQueueLimit.
  if (socket.writeQueue.Size() >= kTunIoQueueLimit) {
    DebugTrace(TRACE_PACKETS, "Drop packet: %d waiting for the socket\n", socket.writeQueue.Size());
    return;
  }
  if (OutboundPipeline* pipeline = socket.outboundPipeline; pipeline != nullptr) {
    // Numbered here, compressed and sealed by a worker, sent in this order.
    const uint32_t length = packet->dwLength;
    EspSealJob job;
    // On the pipeline path, framing takes the sequence number under the SA lock, so datagrams are
    // numbered in the order they are read; compression and sealing are left to a worker.
    if (esp_encap_frame(packet.get(), job) != 0) return;  // never sent unencrypted
    pipeline->Add(std::move(packet), job, length, TheIpComp().MayCompress());
    // A full batch is handed over at once instead of waiting for the end of the pass.
    if (pipeline->Staged() >= kPipelineBatchPackets) pipeline->Submit(socket.writeQueue);
    return;
  }
  // Any result leaves a packet ready to send, compressed or not.
  TheIpComp().CompressPacket(packet.get());
  const uint32_t length = packet->dwLength;
  if (esp_encap(packet.get()) != 0) return;  // never sent unencrypted
  TheTrafficCounters().CountSent(length);
  socket.writeQueue.PushBack(std::move(packet));
}

}  // namespace

// Returns 0 while too few bytes are held to read the length field. For example, an IPv6 packet
// whose payload field says 1280 gives 1320.
size_t ip_packet_length(const uint8_t* packet, size_t held) {
  if (held < 1) return 0;
  const int version = packet[0] >> 4;
  if (version == 4) return held < 4 ? 0 : wire::GetU16BE(packet + ipv4::kTotalLengthAt);
  if (version == 6) return held < 6 ? 0 : kIpv6HeaderLength + wire::GetU16BE(packet + 4);
  return 0;
}

// Returns 0 also when the length cannot be read yet. Returns -1 for an unknown version, an IPv4
// length shorter than its header, or a length that could never fit in the buffer's capacity.
int ip_sanity_check(const uint8_t* packet, size_t held, size_t capacity) {
  if (held < 1) return -1;
  const int version = packet[0] >> 4;
  if (version != 4 && version != 6) {
    LogPrint(LOG_ERR, "Unrecognized IP version: %d\n", version);
    LogHexDump("IP header: ", packet, static_cast<int>(std::min(held, ipv4::kHeaderLength)));
    return -1;
  }
  const size_t length = ip_packet_length(packet, held);
  // Too few bytes to know the length yet: the caller waits for more data instead of refusing the
  // packet.
  if (length == 0 && held < (version == 4 ? 4u : 6u)) return 0;  // not known yet
  if ((version == 4 && length < ipv4::kHeaderLength) || length > capacity) {
    LogPrint(LOG_ERR, "invalid ip length: %d\n", length);
    return -1;
  }
  return 0;
}

bool is_broadcast(uint32_t ownAddress, int prefixLength, const uint8_t* packet) {
  const uint32_t destination = Destination(packet);
  // The limited broadcast address counts as broadcast whatever the prefix length.
  if (destination == 0xFFFFFFFFu) return true;
  if (prefixLength >= 32 || prefixLength < 0) return false;
  const uint32_t hostBits = prefixLength == 0 ? 0xFFFFFFFFu : (1u << (32 - prefixLength)) - 1;
  return destination == (ntohl(ownAddress) | hostBits);
}

bool is_multicast(const uint8_t* packet) { return (packet[ipv4::kDestinationAt] & 0xE0) == 0xE0; }

// Takes the held bytes out of adapter.readBuffer and sends each whole datagram. Bytes past one
// datagram are copied into a fresh buffer and the loop continues on it. An incomplete tail is put
// back in adapter.readBuffer, so the next read appends to it.
void parse_device_packets(AdapterContext& adapter, SocketContext& socket) {
  BufDescPtr current = std::move(adapter.readBuffer);
  while (current != nullptr) {
    const uint8_t* data = current->pData;
    const size_t held = current->dwLength;
    hex_dump("IP packet", data, static_cast<int>(held));
    DebugTrace(TRACE_PACKETS, "start %x, len %x, len %x\n", static_cast<unsigned>(current->pData - current->pBuffer),
               held, ip_packet_length(data, held));
    if (ip_sanity_check(data, held, current->dwCapacity) != 0) {
      LogPrint(LOG_ERR, "sanity test failed\n");
      adapter.readBuffer = std::move(current);
      // A bad header leaves no way to find where the next packet starts, so everything held is
      // dropped.
      DropHeld(adapter);
      return;
    }
    const size_t length = ip_packet_length(data, held);
    if (length == 0 || held < length) {
      LogPrint(LOG_ERR, "Partial IP datagram, %d of %d\n", held, length);
      adapter.readBuffer = std::move(current);
      return;
    }
    BufDescPtr next;
    if (held > length) {
      DebugTrace(TRACE_PACKETS, "Left over for the next packet, copy leftover to a new packet (%d/%d)\n", held - length,
                 held);
      // If this allocation fails, next stays null, the leftover bytes are lost and the loop ends
      // after sending current.
      next = buf_desc_alloc(1);
      if (next != nullptr) {
        std::memcpy(next->pData, data + length, held - length);
        next->dwLength = static_cast<uint32_t>(held - length);
      } else {
        LogPrint(LOG_ERR, "Can not allocate buffer for left over part.\n");
      }
      // The current buffer is trimmed to exactly one datagram before it is sent.
      current->dwLength = static_cast<uint32_t>(length);
    }
    SendToTunnel(adapter, socket, std::move(current));
    current = std::move(next);
  }
}

int devicefile_read(AdapterContext& adapter, SocketContext& socket) {
  // Only one read is started while a read is pending.
  if (adapter.readPending) return 0;
  if (adapter.readBuffer == nullptr) {
    adapter.readBuffer = socket.sentBuffers.Take();
    if (adapter.readBuffer == nullptr) {
      LogPrint(LOG_ERR, "Can not allocate buffer for read device file\n");
      return -1;
    }
  }
  buf_desc* buffer = adapter.readBuffer.get();
  // The read lands after any partial packet already held, so the packet's pieces end up
  // contiguous.
  const std::span<uint8_t> room(buffer->pData + buffer->dwLength, buffer->dwCapacity - buffer->dwLength);
  size_t count = 0;
  const uint32_t error = adapter.device == nullptr ? platform::ERROR_INVALID_HANDLE : adapter.device->Read(room, count);
  if (error == platform::ERROR_IO_PENDING) {
    adapter.readPending = true;
    return 0;
  }
  if (error == platform::ERROR_MORE_DATA) {
    // Longer than any packet the tunnel can carry: dropped, with whatever
    // part of an earlier one was held.
    LogPrint(LOG_ERR, "Error occured at ReadFile(), %d\n", error);
    // The buffer is emptied but kept. A return of 0 keeps the caller reading.
    buf_desc_reset(buffer);
    return 0;
  }
  if (error != 0) {
    LogPrint(LOG_ERR, "Error occured at ReadFile(), %d\n", error);
    buf_desc_reset(buffer);
    return -1;
  }
  DebugTrace(TRACE_PACKETS, "read %d bytes from device file\n", count);
  // A read that succeeds but returns no bytes is treated as a failure.
  if (count == 0) return -1;
  buffer->dwLength += static_cast<uint32_t>(count);
  parse_device_packets(adapter, socket);
  return 0;
}

void devicefile_write(AdapterContext& adapter) {
  // Only one write is started while a write is pending.
  if (adapter.writePending) return;
  // The packet the device could not take last time goes first.
  BufDescPtr batch[kAdapterWriteBatch];
  size_t count = 0;
  if (adapter.writeBuffer != nullptr) batch[count++] = std::move(adapter.writeBuffer);
  while (count < kAdapterWriteBatch && !adapter.writeQueue.Empty()) {
    BufDescPtr packet = adapter.writeQueue.PopFront();
    // An mtu of 0 means no limit is applied.
    if (adapter.mtu != 0 && packet->dwLength > adapter.mtu) {
      DebugTrace(TRACE_PACKETS, "Need frag: packet len (%d), mtu (%d)\n", packet->dwLength, adapter.mtu);
      const int result = ip_frag(adapter.writeQueue, packet.get(), adapter.mtu);
      DebugTrace(TRACE_SETUP, "return ip_frag result = %d..\n", result);
      // The packet is now its first fragment, the others next in the queue;
      // a packet that can't be split is dropped rather than tried again.
      if (result != 0) continue;
    }
    batch[count++] = std::move(packet);
  }
  if (count == 0) return;
  std::span<const uint8_t> packets[kAdapterWriteBatch];
  for (size_t i = 0; i < count; ++i) packets[i] = {batch[i]->pData, batch[i]->dwLength};
  size_t done = 0;
  const uint32_t error = adapter.device == nullptr
                             ? platform::ERROR_INVALID_HANDLE
                             : adapter.device->WritePackets(std::span<const std::span<const uint8_t>>(packets, count),
                                                            done);
  // Only the first done packets reached the device: they are counted and their buffers are given
  // back for reuse.
  for (size_t i = 0; i < done; ++i) {
    DebugTrace(TRACE_PACKETS, "wrote %d bytes to device file\n", batch[i]->dwLength);
    TheTrafficCounters().CountReceived(batch[i]->dwLength);
    adapter.spareBuffers.Give(std::move(batch[i]));
  }
  if (error == platform::ERROR_IO_PENDING) {
    adapter.writePending = true;
    DebugTrace(TRACE_TIMING, "write device file pending..\n");
  } else if (error != 0 && done < count) {
    // The packet the device refused is dropped; the rest wait their turn.
    LogPrint(LOG_ERR, "Error occurred at WriteFile(), %d\n", error);
    // The refused packet is destroyed; incrementing done makes the code below skip it.
    batch[done++].reset();
  }
  // The rest, in order: the first becomes current.
  for (size_t i = count; i-- > done + 1;) adapter.writeQueue.PushFront(std::move(batch[i]));
  if (done < count) adapter.writeBuffer = std::move(batch[done]);
}

}  // namespace brindleway
