#include "admintest.h"
#include "base/printable.h"
#include "becomes.h"
#include "pool/leasefile.h"
#include "scriptedserver.h"
#include "tokenctl.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace norvane {
namespace {

/// What a client may say of itself to pass for something else, wherever that comes out.
struct Hostile {
    std::string text;
    std::string name; ///< the same, as a certificate's name is shown
    std::string sent; ///< and as tokenctl makes a label of it; empty: it is one
};

const std::string changed(changedMark);
const std::string accents = "\u0301\u0301\u0301\u0301";
const std::string json1 = R"("},{"id":7,"label":"x)";
const std::string json2 = R"(\","address":"10.0.0.1)";
const std::string markup = "</script><img src=x onerror=alert(1)>&lt;'";

const Hostile texts[] = {
    {json1, json1, ""},
    {json2, json2, ""},
    {markup, markup, ""},
    {"J\u00f6rg \u4e16\u754c e" + accents, "J\u00f6rg \u4e16\u754c e" + accents, ""},
    {changed + "build1", changed + changed + "build1", ""},
    {"e" + accents + "\u0301", changed + "e" + accents + "\\u{301}", "e" + accents},
    {"\x1b[2J\x07", changed + "\\u{1b}[2J\\u{7}", "?[2J?"},
    {"\u009b31m", changed + "\\u{9b}31m", "?31m"},
    {"a\r** Token taken", changed + "a\\u{d}** Token taken", "a?** Token taken"},
    {"half \xf0\x9f\x92", changed + "half \\x{f0}\\x{9f}\\x{92}", "half ???"},
    {"\u202egpj.exe", changed + "\\u{202e}gpj.exe", "gpj.exe"},
    {"b\u2060u\u00adi\u034fl\u206ad\ufff91",
     changed + "b\\u{2060}u\\u{ad}i\\u{34f}l\\u{206a}d\\u{fff9}1", "build1"},
    {"a\U000e0041\u3164\u115f\u1160\uffa0\ufe0fb",
     changed + "a\\u{e0041}\\u{3164}\\u{115f}\\u{1160}\\u{ffa0}\\u{fe0f}b", "ab"},
};

TEST(HostileText, IsRefusedInLabelsAndMarkedInNames) {
    for (const auto& [text, name, sent] : texts) {
        EXPECT_EQ(isPrintable(text), sent.empty()) << text;
        EXPECT_EQ(showName(text, 100), name);
        EXPECT_EQ(leaveOutUnseen(text, 100), sent.empty() ? text : sent);
    }
    EXPECT_EQ(showName(" build1", 100), changed + "build1");
    EXPECT_EQ(showName("a\u2060c", 12), changed + "a") << "no half of an escape";
}

/// Whether it is whole lines of printable characters; ascii: of those that all terminals know.
bool isHarmless(const std::string& output, bool ascii = false) {
    std::vector<std::string> lines;
    boost::split(lines, output, boost::is_any_of("\n"));
    return lines.back().empty() && std::all_of(lines.begin(), lines.end(), isPrintable) &&
           (!ascii || boost::algorithm::all(output, boost::is_any_of("\n") ||
                                                        boost::is_from_range(' ', '~')));
}

class HostileTextTest : public AdminTest {
protected:
    std::string printHolders(const std::string& locale) const {
        return outputOf({TOKENCTL, "holders"}, locale);
    }
    std::string outputOf(const tools::Words& words, const std::string& locale = "C") const {
        const Process process(words,
                              {"NORVANE_CONFIG=" + settings.back().name, "LC_ALL=" + locale});
        EXPECT_EQ(process.wait(), 0) << process.errors();
        return process.output();
    }
    bool logHas(const std::string& wanted) const {
        return becomes([&] { return readFile(file.name).find(wanted) != std::string::npos; });
    }
};

TEST_F(HostileTextTest, ComesOutAsTextOnly) {
    const TemporaryFile leases;
    LeaseFile(leases.name) // of a server that took more
        .write({{}, {{7, LeaseRecord{7, "10.0.0.7", Time(), "a\u2060b", "c\u2060d"}}}});
    const auto server =
        start("LABELS=yes\nTOKEN_SERVER=127.0.0.1\nLEASES=file\nLEASES_FILE=" + leases.name +
              "\nEVENT_LOG=" + file.name + "\n");
    EXPECT_NE(printHolders("C.UTF-8").find("\na?b    (changed) c\\u{2060}d  10.0.0.7  "),
              std::string::npos);
    EXPECT_EQ(outputOf({TOKENCTL, "release", "7"}), "7: Token released\n");
    EXPECT_EQ(printHolders("C"), "LABEL  ADDRESS  HELD FOR  LAST SIGN OF LIFE  LEFT  ID\n");
    for (const auto& [text, name, sent] : texts) {
        const std::string label = sent.empty() ? text : "";
        TestClient client(port);
        const std::string id = client.take();
        const std::string line = std::string("LABEL_TOKEN ").append(id).append(" ").append(text);
        EXPECT_EQ(client.ask(line + "\n")[0], sent.empty() ? '+' : '-');
        TestClient(port).send(line + " of half a line");
        EXPECT_EQ(read("/api/leases")["leases"].at(0)["label"],
                  label.empty() ? json() : json(label));
        const std::string table = printHolders("C.UTF-8");
        EXPECT_TRUE(isHarmless(table) && isHarmless(printHolders("C"), true)) << table;
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2);
        EXPECT_NE(table.find("\n" + (label.empty() ? "-" : label) + "  "), std::string::npos);

        EXPECT_EQ(client.ask("RELEASE_TOKEN " + id + "\n"), "+OK Token released");
        const json event = read("/api/events")["events"].back();
        EXPECT_EQ(event.value("label", ""), label);
        if (label.empty())
            continue; // more lines than the log takes of one address in a second
        ASSERT_TRUE(logHas("release\",\"id\":" + id));
        const std::string lines = readFile(file.name);
        EXPECT_TRUE(isHarmless(lines)) << lines;
        EXPECT_EQ(json::parse(lines.substr(lines.rfind('\n', lines.size() - 2) + 1)), event);
    }
    const std::regex known(
        "(.*\n)*Server started...\n(\\*\\* (New connection|Connection ended) from "
        "127.0.0.1\n|\\*\\* Token (taken|released) \\( \\d+ \\) \n"
        "|\\d taken token\\(s\\), \\d free token\\(s\\)\n)*");
    EXPECT_TRUE(std::regex_match(server.output(), known)) << server.output();
}

TEST_F(HostileTextTest, ALineThatWasHalfWrittenEndsBeforeTheNext) {
    std::ofstream(file.name) << std::string(900, ' ') << "\n";
    const auto server = start("EVENT_LOG=" + file.name + "\n",
                              {"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec " TOKENSERVER " -X"});
    const std::string id = take();
    EXPECT_TRUE(becomes([&] { return server.errors().find("large") != std::string::npos; }));
    EXPECT_EQ(readFile(file.name).size(), 1024U);
    EXPECT_EQ(truncate(file.name.c_str(), 1), 0);
    EXPECT_EQ(TestClient(port).ask("RELEASE_TOKEN " + id + "\n"), "+OK Token released");
    EXPECT_TRUE(logHas(" \n{\"time\"")) << readFile(file.name);
}

TEST(HostileText, OfAServerDoesNoHarmToATerminal) {
    for (const auto& [text, name, sent] : texts) {
        ScriptedServer server([&text = text](const std::string& line) {
            return (line == "TAKE_TOKEN" ? "-ERR " : "+OK ") + text + "\n";
        });
        for (const auto& words : {tools::Words{"release", "17"}, {"ping"}, {"run", "--", "true"}}) {
            const auto process = tools::tokenctl(server.port, words);
            process.wait();
            EXPECT_TRUE(isHarmless(process.output() + process.errors(), true)) << text;
        }
    }
}

} // namespace
} // namespace norvane
