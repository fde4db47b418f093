// Reply parsers against reply lines in the forms modems really send:
// blanks, quotes and the trailing CR stay in the stored texts.
#include <gtest/gtest.h>

#include "parsers.h"

using namespace cellular;

namespace {

std::string opt(const std::optional<std::string> &s)
{
    return s ? *s : "<none>";
}
std::string fixed(const char *s)
{
    return s ? s : "<none>";
}

TEST(cellular_parsers, value_and_fields)
{
    EXPECT_EQ(value_after_colon("+CPIN: READY\r").value(), " READY\r");
    EXPECT_EQ(value_after_colon("+CME ERROR: 10\r").value(), " 10\r");
    EXPECT_EQ(value_after_colon("a:b:c").value(), "b");
    EXPECT_FALSE(value_after_colon("OK\r").has_value());

    struct row {
        const char *value;
        std::vector<std::string> fields;
    } rows[] = {
        {" 2,1,\"1A2B\",\"01234567\",7\r", {" 2", "1", "\"1A2B\"", "\"01234567\""}},
        {" 0\r", {" 0\r"}},
        {"1,,2", {"1", "2"}},
        {",1,", {"1"}},
        {"", {}},
        {",,,", {}},
        {"a,b,c,d,e,f", {"a", "b", "c", "d"}},
    };
    for (const row &r : rows)
        EXPECT_EQ(split_commas(r.value), r.fields) << r.value;

    EXPECT_EQ(read_number(" 20"), 20);
    EXPECT_EQ(read_number("-1"), -1);
    EXPECT_EQ(read_number("+5x"), 5);
    EXPECT_EQ(read_number("\"1A2B\""), 0);
    EXPECT_EQ(read_number(" SIM not inserted\r"), 0);
    EXPECT_EQ(read_number("99999999999999999999"), 2147483647);
    EXPECT_EQ(read_number("-99999999999999999999"), -2147483647 - 1);
}

// One row: a parser, the reply line, and the fields afterwards (starting
// from a slot that already holds values, so that "unchanged" shows).
struct parse_case {
    const char *name;
    line_parser parser;
    const char *line;
    int rssi;
    int registration_code;
    const char *registration;
    const char *roaming;
    const char *data;
    const char *imei;
    const char *plmn_description;
    const char *net_type;
    const char *plmn_code;
    const char *band;
    const char *sim_status;
};

void preload(modem_slot &s)
{
    s.rssi = -99;
    s.registration_code = 9;
    s.registration = "before";
    s.roaming = "before";
    s.data_connectivity = "before";
    s.imei = "before";
    s.plmn_description = "before";
    s.net_type = "before";
    s.plmn_code = "before";
    s.band = "before";
    s.sim_status = "before";
}

const char *B = "before";

TEST(cellular_parsers, reply_line_table)
{
    const parse_case cases[] = {
        {"cpin ready", parse_cpin_line, "+CPIN: READY\r", -99, 9, B, B, B, B, B, B, B, B, " READY\r"},
        {"cpin pin", parse_cpin_line, "+CPIN: SIM PIN\r", -99, 9, B, B, B, B, B, B, B, B, " SIM PIN\r"},
        {"gsn serial", parse_gsn_line, "867962041234567\r", -99, 9, B, B, B, "867962041234567\r", B, B, B, B, B},
        {"gsn ok line", parse_gsn_line, "OK\r", -99, 9, B, B, B, B, B, B, B, B, B},
        {"gsn short run", parse_gsn_line, "123456789\r", -99, 9, B, B, B, B, B, B, B, B, B},
        {"gsn leading zero", parse_gsn_line, "0123456789\r", -99, 9, B, B, B, B, B, B, B, B, B},
        {"gsn in text", parse_gsn_line, "IMEI: 351234567890123\r", -99, 9, B, B, B, "IMEI: 351234567890123\r", B, B, B,
         B, B},
        {"csq 20", parse_csq_line, "+CSQ: 20,99\r", -73, 9, B, B, B, B, B, B, B, B, B},
        {"csq 0", parse_csq_line, "+CSQ: 0,0\r", -113, 9, B, B, B, B, B, B, B, B, B},
        {"csq 31", parse_csq_line, "+CSQ: 31,99\r", -51, 9, B, B, B, B, B, B, B, B, B},
        {"csq huge", parse_csq_line, "+CSQ: 99999999999,0\r", 2147483647, 9, B, B, B, B, B, B, B, B, B},
        {"csq 99 unknown", parse_csq_line, "+CSQ: 99,99\r", 0, 9, B, B, B, B, B, B, B, B, B},
        {"csq no field", parse_csq_line, "+CSQ: \r", -113, 9, B, B, B, B, B, B, B, B, B},
        {"creg home", parse_creg_line, "+CREG: 2,1,\"1A2B\",\"01234567\",7\r", -99, 1, "registered home", "false", B, B,
         B, B, B, B, B},
        {"creg roaming", parse_creg_line, "+CREG: 2,5\r", -99, 5, "registered roaming", "true", B, B, B, B, B, B, B},
        {"creg seven", parse_creg_line, "+CREG: 2,7\r", -99, 7, "error", "false", B, B, B, B, B, B, B},
        {"creg minus", parse_creg_line, "+CREG: 0,-1\r", -99, -1, "error", "false", B, B, B, B, B, B, B},
        {"creg searching", parse_creg_line, "+CREG: 0,2\r", -99, 2, "searching", "false", B, B, B, B, B, B, B},
        {"creg one field", parse_creg_line, "+CREG: 1\r", -99, 9, B, B, B, B, B, B, B, B, B},
        {"creg report form", parse_creg_line, "+CREG: 1,\"1A2B\",\"01234567\",7\r", -99, 0, "not registered", "false",
         B, B, B, B, B, B, B},
        {"creg double comma", parse_creg_line, "+CREG: 2,,3\r", -99, 3, "denied", "false", B, B, B, B, B, B, B},
        {"cops name", parse_cops_line, "+COPS: 0,0,\"Telia\",7\r", -99, 9, B, B, B, B, "\"Telia\"", B, B, B, B},
        {"cops no operator", parse_cops_line, "+COPS: 0\r", -99, 9, B, B, B, B, "", B, B, B, B},
        {"cops name with blank", parse_cops_line, "+COPS: 0,0,\"T OK Mobile\",7\r", -99, 9, B, B, B, B,
         "\"T OK Mobile\"", B, B, B, B},
        {"cgatt 1", parse_cgatt_line, "+CGATT: 1\r", -99, 9, B, B, "connected", B, B, B, B, B, B},
        {"cgatt 0", parse_cgatt_line, "+CGATT: 0\r", -99, 9, B, B, "disconnected", B, B, B, B, B, B},
        {"cgatt empty", parse_cgatt_line, "+CGATT: \r", -99, 9, B, B, "disconnected", B, B, B, B, B, B},
        {"qnwinfo lte", parse_qnwinfo_line, "+QNWINFO: \"FDD LTE\",\"24801\",\"LTE BAND 3\",1300\r", -99, 9, B, B, B, B,
         B, " \"FDD LTE\"", "\"24801\"", "\"LTE BAND 3\"", B},
        {"qnwinfo no service", parse_qnwinfo_line, "+QNWINFO: No Service\r", -99, 9, B, B, B, B, B, B, B, B, B},
        {"qnwinfo wcdma", parse_qnwinfo_line, "+QNWINFO: \"WCDMA\",\"24405\",\"WCDMA 2100\",10737\r", -99, 9, B, B, B,
         B, B, " \"WCDMA\"", "\"24405\"", "\"WCDMA 2100\"", B},
        {"cme 10", on_cme_error_line, "+CME ERROR: 10\r", -99, 9, B, B, B, B, B, B, B, B, "SIM not inserted"},
        {"cme 47", on_cme_error_line, "+CME ERROR: 47\r", -99, 9, B, B, B, B, B, B, B, B,
         "Corporate personalization PUK required"},
        {"cme 8 unknown", on_cme_error_line, "+CME ERROR: 8\r", -99, 9, B, B, B, B, B, B, B, B, ""},
        {"cme 48 unknown", on_cme_error_line, "+CME ERROR: 48\r", -99, 9, B, B, B, B, B, B, B, B, ""},
        {"cme words", on_cme_error_line, "+CME ERROR: SIM not inserted\r", -99, 9, B, B, B, B, B, B, B, B,
         "Phone failure"},
        {"cms 310", on_cms_error_line, "+CMS ERROR: 310\r", -99, 9, B, B, B, B, B, B, B, B, "SIM not inserted"},
        {"cms 531", on_cms_error_line, "+CMS ERROR: 531\r", -99, 9, B, B, B, B, B, B, B, B, "ME storage full"},
        {"cms 299 unknown", on_cms_error_line, "+CMS ERROR: 299\r", -99, 9, B, B, B, B, B, B, B, B, ""},
        {"cms words", on_cms_error_line, "+CMS ERROR: unknown\r", -99, 9, B, B, B, B, B, B, B, B, ""},
    };
    for (const parse_case &c : cases) {
        modem_slot s;
        preload(s);
        testing::internal::CaptureStdout();
        c.parser(s, c.line);
        testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.rssi, c.rssi);
        EXPECT_EQ(s.registration_code, c.registration_code);
        EXPECT_EQ(fixed(s.registration), c.registration);
        EXPECT_EQ(fixed(s.roaming), c.roaming);
        EXPECT_EQ(fixed(s.data_connectivity), c.data);
        EXPECT_EQ(opt(s.imei), c.imei);
        EXPECT_EQ(opt(s.plmn_description), c.plmn_description);
        EXPECT_EQ(opt(s.net_type), c.net_type);
        EXPECT_EQ(opt(s.plmn_code), c.plmn_code);
        EXPECT_EQ(opt(s.band), c.band);
        EXPECT_EQ(opt(s.sim_status), c.sim_status);
    }
}

TEST(cellular_parsers, log_lines)
{
    struct row {
        line_parser parser;
        const char *line;
        const char *out;
    } rows[] = {
        {parse_cpin_line, "+CPIN: READY\r", "SIM Status:  READY\r\n"},
        {parse_gsn_line, "867962041234567\r", "IMEI: 867962041234567\r\n"},
        {parse_gsn_line, "OK\r", "IMEI: OK\r\nError in reading IMEI\n"},
        {parse_csq_line, "+CSQ: 20,99\r", "RSSI: -73\n"},
        {parse_csq_line, "+CSQ: 99,99\r", "RSSI: 0\n"},
        {parse_creg_line, "+CREG: 2,5\r", "CREG Response is  2,5\r\nReg Code: 5\n"},
        {parse_creg_line, "+CREG: 2\r", "CREG Response is  2\r\n"},
        {parse_cops_line, "+COPS: 0,0,\"Telia\",7\r", "COPS: \"Telia\"\n"},
        {parse_cops_line, "+COPS: 0\r", "COPS: \n"},
        {parse_cgatt_line, "+CGATT: 1\r", "Data:  1\r\n"},
        {parse_qnwinfo_line, "+QNWINFO: \"FDD LTE\",\"24801\",\"LTE BAND 3\",1300\r",
         "Network type:  \"FDD LTE\"\nPLMN: \"24801\"\nBand: \"LTE BAND 3\"\n"},
        {parse_qnwinfo_line, "+QNWINFO: No Service\r", ""},
    };
    for (const row &r : rows) {
        modem_slot s;
        testing::internal::CaptureStdout();
        r.parser(s, r.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.line;
    }
}

TEST(cellular_parsers, error_tables)
{
    EXPECT_STREQ(cme_error_text(0), "Phone failure");
    EXPECT_STREQ(cme_error_text(32), "Network not allowed - emergency calls only");
    EXPECT_STREQ(cme_error_text(19), "");
    EXPECT_STREQ(cme_error_text(-1), "");
    EXPECT_STREQ(cms_error_text(300), "ME failure");
    EXPECT_STREQ(cms_error_text(529), "MO SMS is not allow");
    EXPECT_STREQ(cms_error_text(10), "");
    EXPECT_STREQ(cms_error_text(516), "");
}

TEST(cellular_parsers, texts_replaced_every_pass)
{
    modem_slot s;
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 1000; ++pass) {
        std::string name = "+COPS: 0,0,\"Op" + std::to_string(pass) + "\",7\r";
        parse_cops_line(s, name);
        parse_cpin_line(s, "+CPIN: READY\r");
        on_cme_error_line(s, "+CME ERROR: 10\r");
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(opt(s.plmn_description), "\"Op999\"");
    EXPECT_EQ(opt(s.sim_status), "SIM not inserted");
}

}  // namespace
