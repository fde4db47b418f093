// Reply parsers and modem error tables: each parser reads one reply line and
// sets fields of the slot; texts are stored as the modem sent them.
#pragma once

#include <string>
#include <vector>

#include "modem.h"

namespace cellular {

void ignore_line(modem_slot &slot, const std::string &line);
void parse_cpin_line(modem_slot &slot, const std::string &line);
void parse_gsn_line(modem_slot &slot, const std::string &line);
void parse_csq_line(modem_slot &slot, const std::string &line);
void parse_creg_line(modem_slot &slot, const std::string &line);
void parse_cops_line(modem_slot &slot, const std::string &line);
void parse_cgatt_line(modem_slot &slot, const std::string &line);
void parse_qnwinfo_line(modem_slot &slot, const std::string &line);
void on_cme_error_line(modem_slot &slot, const std::string &line);
void on_cms_error_line(modem_slot &slot, const std::string &line);

const char *cme_error_text(int code);
const char *cms_error_text(int code);
const char *registration_text(int code);

// The text after the first colon up to the next colon or the end.
std::optional<std::string> value_after_colon(const std::string &line);
// The non-empty comma pieces of a value, at most four.
std::vector<std::string> split_commas(const std::string &value);
// Decimal number: blanks skipped, optional sign, digits; no digits read as 0.
int read_number(const std::string &field);
// Compiles the IMEI pattern; called once at start-up.
bool compile_imei_pattern();

}  // namespace cellular
