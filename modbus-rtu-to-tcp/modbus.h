// Modbus knowledge of the gateway: the Modbus TCP request a client sent
// (MBAP header checks, length correction), the RTU frame made of it with its
// CRC-16, the size of the reply to expect, where the reply starts in what the
// line delivered, whether it is correct, and the exception replies. Knows
// nothing of the line, its timing or the clients: the engine owns the
// buffers' lifetimes and calls these at the points it names.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// A client buffer holds the Modbus TCP request as received and, later, the
// reply that goes back: the MBAP header, then unit identifier and PDU.
constexpr int CONN_BUFSIZE = 264;
constexpr int MBAP_TID = 0;     // 2 bytes, kept in the reply
constexpr int MBAP_PROTO = 2;   // 2 bytes, must be 0
constexpr int MBAP_LEN_HI = 4;  // must be 0: only the low byte carries the length
constexpr int MBAP_LEN = 5;     // bytes after the length field (unit and PDU)
constexpr int MBAP_UNIT = 6;    // the start of what goes on the line
constexpr int MBAP_FC = 7;
constexpr int MBAP_EXCODE = 8;     // exception code of an exception reply
constexpr int MBAP_QTY = 10;       // 2 bytes, quantity of codes 15 and 16
constexpr int MBAP_HEADER = 6;     // bytes in front of the unit identifier
constexpr int MBAP_MAX_LEN = 253;  // the longest declared length accepted

// An RTU frame: unit identifier, PDU, CRC low byte, CRC high byte.
constexpr int RTU_BUFSIZE = 256;
constexpr int RTU_UNIT = 0;
constexpr int RTU_FC = 1;
constexpr int RTU_BYTE_COUNT = 2;  // in replies to reads
constexpr int RTU_QTY = 4;         // 2 bytes, quantity in read requests
constexpr int RTU_CRC_LEN = 2;
constexpr int RTU_EXCEPTION_LEN = 5;  // unit, code | 0x80, exception code, CRC
constexpr uint8_t RTU_BROADCAST = 0;

enum modbus_fc : uint8_t {
    FC_READ_COILS = 1,
    FC_READ_DISCRETE_INPUTS = 2,
    FC_READ_HOLDING_REGISTERS = 3,
    FC_READ_INPUT_REGISTERS = 4,
    FC_WRITE_SINGLE_COIL = 5,
    FC_WRITE_SINGLE_REGISTER = 6,
    FC_READ_EXCEPTION_STATUS = 7,
    FC_GET_COMM_EVENT_COUNTER = 11,
    FC_GET_COMM_EVENT_LOG = 12,
    FC_WRITE_MULTIPLE_COILS = 15,
    FC_WRITE_MULTIPLE_REGISTERS = 16,
    FC_REPORT_SERVER_ID = 17,
    FC_READ_FILE_RECORD = 20,
    FC_WRITE_FILE_RECORD = 21,
    FC_READ_WRITE_REGISTERS = 23,
    FC_READ_FIFO_QUEUE = 24,
    FC_ENCAPSULATED = 43,
};
constexpr uint8_t FC_EXCEPTION = 0x80;   // set in the function code of an exception reply
constexpr uint8_t MEI_DEVICE_ID = 0x0E;  // encapsulated: read device identification

constexpr uint8_t MODBUS_EX_SERVER_FAILURE = 0x04;  // the last try got an incorrect reply
constexpr uint8_t MODBUS_EX_GW_TARGET = 0x0B;       // the last try got no byte at all

// CRC-16/MODBUS (reflected polynomial 0xA001): entry i is the register after
// eight shift steps from i.
constexpr std::array<uint16_t, 256> crc_16_tab = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        uint16_t r = uint16_t(i);
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
        t[i] = r;
    }
    return t;
}();

// One request on the RTU side and the reply being collected for it.
struct rtu_exchange {
    std::array<uint8_t, RTU_BUFSIZE> txbuf{};  // the request frame
    int request_len = 0;                       // its length, CRC included
    std::array<uint8_t, RTU_BUFSIZE> rxbuf{};  // what the line delivered
    int done_count = 0;                        // bytes of the request written, then of the reply received
    int reply_start = 0;                       // bytes of garbage in front of the reply
    int reply_len = 0;                         // expected length of the reply from reply_start, CRC included
    int reply_est = 0;                         // the estimate made when the request was written
    bool located = false;                      // reply_start is known
    bool sized = false;                        // reply_len is known
};

// 0 when the first 6 bytes of a client buffer are an acceptable MBAP header.
int modbus_check_header(const uint8_t *buf);
// The request length that the function code implies (MBAP length byte as it
// should be); needs 8 bytes in, 12 for codes 15 and 16.
int modbus_request_len(const uint8_t *buf);
// The whole request is in: its (corrected) length and the header.
bool modbus_request_complete(const uint8_t *buf, int io_count);
// Bytes of a client buffer from its first byte to the reply's last.
int modbus_tcp_len(const uint8_t *buf);

uint16_t crc16(const uint8_t *buf, size_t len);
void modbus_crc_write(uint8_t *buf, size_t len);
bool modbus_crc_correct(const uint8_t *buf, size_t len);

// Turns the request in a client buffer into an exception reply.
void modbus_ex_write(uint8_t *buf, uint8_t code);

// The RTU frame of a complete request (client buffer) into x.txbuf.
void modbus_frame_build(rtu_exchange &x, const uint8_t *buf);
bool modbus_is_broadcast(const rtu_exchange &x);
// Counters for a new reply: nothing received, nothing known.
void modbus_reply_reset(rtu_exchange &x);
// The reply size that the written request implies (reply_len, reply_est).
void modbus_reply_estimate(rtu_exchange &x);
// Runs after every read until the reply's start and length are known; n is
// the count of bytes received so far.
void modbus_reply_locate(rtu_exchange &x, int n);
// Bytes the line may still deliver for this reply.
int modbus_reply_wanted(const rtu_exchange &x);
// The fewest further bytes that can change anything (locate, size or
// complete the reply): nothing need be read before they can have come.
int modbus_reply_need(const rtu_exchange &x);
// The length is known and all of the reply is in.
bool modbus_reply_complete(const rtu_exchange &x);
// True when the reply is correct; the client buffer then holds the TCP reply.
bool modbus_reply_judge(rtu_exchange &x, uint8_t *buf);
