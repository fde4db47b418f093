// Modbus knowledge of the gateway: MBAP header checks, RTU frames with their
// CRC-16, reply size estimate, location and judgement, exception replies.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tty.h"

constexpr int CONN_BUFSIZE = 264;
constexpr int MODBUS_EX_SERVER_FAILURE = 0x04;
constexpr int MODBUS_EX_GW_TARGET = 0x0B;

extern const uint16_t crc_16_tab[256];

int modbus_check_header(const unsigned char *buf);
// The request length that the function code implies (byte 5 of the MBAP
// header as it should be); needs 8 bytes in, 12 for codes 15 and 16.
int modbus_request_len(const unsigned char *buf);
uint16_t crc16(const unsigned char *buf, size_t len);
void modbus_crc_write(unsigned char *buf, size_t len);
bool modbus_crc_correct(const unsigned char *buf, size_t len);
void modbus_ex_write(unsigned char *buf, int code);
// The RTU frame of a complete request (client buffer) into the line's
// transmit buffer.
void modbus_frame_build(serial_line &t, const unsigned char *buf);
void modbus_reply_estimate(serial_line &t);
// Runs after every read until the reply's start and length are known; n is
// the count of bytes received so far.
void modbus_reply_locate(serial_line &t, int n);
// True when the reply is complete: its length is known and all of it is in.
bool modbus_reply_complete(const serial_line &t);
// True when the reply is correct; the client buffer then holds the TCP reply.
bool modbus_reply_judge(serial_line &t, unsigned char *buf);
