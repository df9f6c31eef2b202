#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <uci.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"

namespace {

namespace fs = std::filesystem;

class Uci : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        fs::create_directories(confdir());
        ctx_ = fresh();
    }
    void TearDown() override {
        uci_free_context(ctx_);
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        fs::remove_all(dir_, ec);
    }
    std::string confdir() const { return dir_ + "/config"; }
    std::string savedir() const { return dir_ + "/save"; }
    uci_context* fresh() {
        uci_context* c = uci_alloc_context();
        uci_set_confdir(c, confdir().c_str());
        uci_set_savedir(c, savedir().c_str());
        return c;
    }
    void write(const std::string& pkg, const std::string& text) {
        std::ofstream(confdir() + "/" + pkg) << text;
    }
    std::string read(const std::string& pkg) {
        std::ifstream f(confdir() + "/" + pkg);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Value of an option by extended lookup, or "<none>" / "<error N>".
    static std::string get(uci_context* c, const std::string& path) {
        std::vector<char> buf(path.begin(), path.end());
        buf.push_back(0);
        uci_ptr ptr{};
        int r = uci_lookup_ptr(c, &ptr, buf.data(), true);
        if (r != UCI_OK) return "<error " + std::to_string(r) + ">";
        if (!(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE)) return "<none>";
        if (ptr.last->type == UCI_TYPE_SECTION) return "=" + std::string(ptr.s->type);
        if (ptr.last->type != UCI_TYPE_OPTION) return "<package>";
        if (ptr.o->type == UCI_TYPE_STRING) return ptr.o->v.string;
        std::string out;
        uci_element* e;
        uci_foreach_element(&ptr.o->v.list, e) out += std::string(out.empty() ? "" : "|") + e->name;
        return out;
    }
    static int change(uci_context* c, const std::string& expr, int (*fn)(uci_context*, uci_ptr*)) {
        std::vector<char> buf(expr.begin(), expr.end());
        buf.push_back(0);
        uci_ptr ptr{};
        int r = uci_lookup_ptr(c, &ptr, buf.data(), true);
        if (r != UCI_OK) return r;
        r = fn(c, &ptr);
        if (r != UCI_OK) return r;
        return uci_save(c, ptr.p);
    }
    std::string dir_;
    uci_context* ctx_ = nullptr;
};

const char* kNetwork =
    "# the router's networks\n"
    "package network\n"
    "\n"
    "config interface 'lan'\n"
    "\toption ifname 'eth0'   # trailing comment\n"
    "\toption proto \"static\"\n"
    "\toption note 'it'\\''s \"quoted\"'\n"
    "\tlist dns '1.1.1.1'\n"
    "\tlist dns 8.8.8.8\n"
    "\n"
    "config route\n"
    "\toption target 'a b'\n"
    "config route\n"
    "  option target x\\ y\n"
    "config interface wan\n"
    "\toption empty ''\n";

TEST_F(Uci, ParsesSectionsOptionsListsAndQuoting) {
    write("network", kNetwork);
    uci_package* p = nullptr;
    ASSERT_EQ(UCI_OK, uci_load(ctx_, "network", &p));
    std::vector<std::string> walk;
    uci_element* se;
    uci_foreach_element(&p->sections, se) {
        uci_section* s = uci_to_section(se);
        walk.push_back(std::string(s->type) +
                       (s->anonymous ? " (anon)" : " " + std::string(s->e.name)));
        uci_element* oe;
        uci_foreach_element(&s->options, oe) walk.push_back("  " + std::string(oe->name));
    }
    EXPECT_EQ((std::vector<std::string>{"interface lan", "  ifname", "  proto", "  note", "  dns",
                                        "route (anon)", "  target", "route (anon)", "  target",
                                        "interface wan", "  empty"}),
              walk);
    EXPECT_EQ("eth0", get(ctx_, "network.lan.ifname"));
    EXPECT_EQ("static", get(ctx_, "network.lan.proto"));
    EXPECT_EQ("it's \"quoted\"", get(ctx_, "network.lan.note"));
    EXPECT_EQ("1.1.1.1|8.8.8.8", get(ctx_, "network.lan.dns"));
    EXPECT_EQ("x y", get(ctx_, "network.@route[1].target"));
    EXPECT_EQ("", get(ctx_, "network.wan.empty"));
    uci_section* lan = uci_lookup_section(ctx_, p, "lan");
    ASSERT_NE(nullptr, lan);
    EXPECT_STREQ("eth0", uci_lookup_option_string(ctx_, lan, "ifname"));
    EXPECT_EQ(nullptr, uci_lookup_option_string(ctx_, lan, "dns"));  // a list, not a string
}

TEST_F(Uci, ExtendedLookupSyntax) {
    write("network", kNetwork);
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"network.@route[0].target", "a b"},
        {"network.@route[-1].target", "x y"},
        {"network.@interface[1]", "=interface"},
        {"network.@interface", "=interface"},
        {"network.@interface[-1].empty", ""},
        {"network.@route[2].target", "<error 3>"},
        {"network.@route[-3]", "<error 3>"},
        {"network.@route[x]", "<error 3>"},
        {"network.@nosuch[0]", "<error 3>"},
        {"network.lan.missing", "<none>"},
        {"network.nosuch.opt", "<none>"},
        {"network", "<package>"},
        {"nosuch.a.b", "<error 3>"},
        {"../etc/passwd.a.b", "<error 2>"},
        {"network.lan.a.b", "<error 2>"},
        {"network.bad-name", "<error 2>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, get(ctx_, c.path)) << c.path;

    // Without extended syntax "@" is refused; with it the real name is filled in.
    char plain[] = "network.@route[0].target";
    uci_ptr ptr{};
    EXPECT_EQ(UCI_ERR_INVAL, uci_lookup_ptr(ctx_, &ptr, plain, false));
    char ext[] = "network.@route[0].target=new";
    ASSERT_EQ(UCI_OK, uci_lookup_ptr(ctx_, &ptr, ext, true));
    EXPECT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_EXTENDED);
    EXPECT_EQ(0, strncmp(ptr.section, "cfg", 3));
    EXPECT_STREQ("new", ptr.value);
    EXPECT_EQ(UCI_OK, uci_set(ctx_, &ptr));
    EXPECT_EQ("new", get(ctx_, "network.@route[0].target"));
}

TEST_F(Uci, ParseErrorsNameTheLine) {
    struct Case {
        std::string text;
        int line;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"option a b\n", 1, "before the first section"},
        {"config a\n\toption x y\nbogus line\n", 3, "invalid command"},
        {"config a\n\toption x 'unterminated\n\n", 2, "unterminated '"},
        {"config a\n\toption x \"open\n", 2, "unterminated \""},
        {"config a\n\toption x y z\n", 2, "too many arguments"},
        {"config a\n\toption x\n", 2, "missing value"},
        {"config a 'b c'\n", 1, "invalid section name"},
        {"config\n", 1, "invalid section header"},
        {"config a\n\toption b-c d\n", 2, "invalid option name"},
        {std::string("config a\n\toption b c\0d\n", 22), 2, "invalid character"},
    };
    for (const auto& c : cases) {
        write("bad", c.text);
        uci_context* ctx = fresh();
        uci_package* p = nullptr;
        EXPECT_EQ(UCI_ERR_PARSE, uci_load(ctx, "bad", &p)) << c.text;
        char* err = nullptr;
        uci_get_errorstr(ctx, &err, "uci");
        std::string e = err ? err : "";
        free(err);
        EXPECT_NE(std::string::npos, e.find(c.reason)) << e;
        EXPECT_NE(std::string::npos, e.find("at line " + std::to_string(c.line) + ",")) << e;
        uci_free_context(ctx);
    }
}

TEST_F(Uci, SetCommitAndReadBack) {
    write("sysmode", "\nconfig sysmode 'sysmode'\n\toption mode 'router'\n");
    chmod((confdir() + "/sysmode").c_str(), 0640);
    char expr[] = "sysmode.sysmode.current_access_mode";
    uci_ptr ptr{};
    ASSERT_EQ(UCI_OK, uci_lookup_ptr(ctx_, &ptr, expr, true));
    EXPECT_FALSE(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE);
    ptr.value = "mobile";
    ASSERT_EQ(UCI_OK, uci_set(ctx_, &ptr));
    ASSERT_EQ(UCI_OK, uci_commit(ctx_, &ptr.p, false));
    EXPECT_EQ(
        "\nconfig sysmode 'sysmode'\n\toption mode 'router'\n\toption current_access_mode "
        "'mobile'\n\n",
        read("sysmode"));
    struct stat st;
    ASSERT_EQ(0, stat((confdir() + "/sysmode").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    for (const auto& e : fs::directory_iterator(confdir()))
        EXPECT_EQ("sysmode", e.path().filename().string());  // no temporary file left

    uci_context* other = fresh();
    EXPECT_EQ("mobile", get(other, "sysmode.sysmode.current_access_mode"));
    EXPECT_EQ("router", get(other, "sysmode.@sysmode[0].mode"));
    uci_free_context(other);

    // Values that would break the file are refused.
    char bad[] = "sysmode.sysmode.x=line\nbreak";
    ASSERT_EQ(UCI_OK, uci_lookup_ptr(ctx_, &ptr, bad, true));
    EXPECT_EQ(UCI_ERR_INVAL, uci_set(ctx_, &ptr));
}

TEST_F(Uci, CommitKeepsOtherWritersChanges) {
    write("mobile", "\nconfig interface 'interface'\n\toption name 'wwan0'\n");
    uci_context* a = fresh();
    uci_context* b = fresh();
    EXPECT_EQ("wwan0", get(a, "mobile.interface.name"));
    EXPECT_EQ("wwan0", get(b, "mobile.interface.name"));
    char ea[] = "mobile.interface.apn=internet";
    uci_ptr pa{};
    ASSERT_EQ(UCI_OK, uci_lookup_ptr(a, &pa, ea, true));
    ASSERT_EQ(UCI_OK, uci_set(a, &pa));
    char eb[] = "mobile.interface.name=usb0";
    uci_ptr pb{};
    ASSERT_EQ(UCI_OK, uci_lookup_ptr(b, &pb, eb, true));
    ASSERT_EQ(UCI_OK, uci_set(b, &pb));
    ASSERT_EQ(UCI_OK, uci_commit(b, &pb.p, false));
    ASSERT_EQ(UCI_OK, uci_commit(a, &pa.p, false));
    uci_context* c = fresh();
    EXPECT_EQ("usb0", get(c, "mobile.interface.name"));
    EXPECT_EQ("internet", get(c, "mobile.interface.apn"));
    // The committing context sees the merged package too.
    EXPECT_EQ("usb0", get(a, "mobile.interface.name"));
    for (uci_context* x : {a, b, c}) uci_free_context(x);
}

TEST_F(Uci, SavedChangesApplyOnLoadUntilCommitOrRevert) {
    write("net",
          "\nconfig iface 'lan'\n\toption ip '1.2.3.4'\n\tlist dns 'a'\n\nconfig iface 'old'\n");
    EXPECT_EQ(UCI_OK, change(ctx_, "net.lan.ip=5.6.7.8", uci_set));
    EXPECT_EQ(UCI_OK, change(ctx_, "net.lan.dns=b", uci_add_list));
    EXPECT_EQ(UCI_OK, change(ctx_, "net.lan.dns=a", uci_del_list));
    EXPECT_EQ(UCI_OK, change(ctx_, "net.old=renamed", uci_rename));
    EXPECT_EQ(UCI_OK, change(ctx_, "net.wan=iface", uci_set));
    EXPECT_EQ(UCI_OK, change(ctx_, "net.wan.proto=dhcp", uci_set));
    EXPECT_EQ(UCI_ERR_NOTFOUND, change(ctx_, "net.nosuch.x=1", uci_set));
    uci_package* p = nullptr;
    ASSERT_EQ(UCI_OK, uci_load(ctx_, "net", &p));
    uci_section* s = nullptr;
    ASSERT_EQ(UCI_OK, uci_add_section(ctx_, p, "route", &s));
    EXPECT_TRUE(s->anonymous);
    ASSERT_EQ(UCI_OK, uci_save(ctx_, p));
    EXPECT_EQ(UCI_OK, change(ctx_, "net.@route[0].target=10.0.0.0", uci_set));

    uci_context* seen = fresh();
    EXPECT_EQ("5.6.7.8", get(seen, "net.lan.ip"));
    EXPECT_EQ("b", get(seen, "net.lan.dns"));
    EXPECT_EQ("=iface", get(seen, "net.renamed"));
    EXPECT_EQ("<none>", get(seen, "net.old"));
    EXPECT_EQ("dhcp", get(seen, "net.wan.proto"));
    EXPECT_EQ("10.0.0.0", get(seen, "net.@route[0].target"));
    uci_free_context(seen);
    // Not in the file before a commit.
    EXPECT_NE(std::string::npos, read("net").find("1.2.3.4"));

    EXPECT_EQ(UCI_OK, change(ctx_, "net.lan.ip", uci_delete));
    uci_context* committer = fresh();
    uci_package* cp = nullptr;
    ASSERT_EQ(UCI_OK, uci_load(committer, "net", &cp));
    ASSERT_EQ(UCI_OK, uci_commit(committer, &cp, false));
    uci_free_context(committer);
    EXPECT_EQ(
        "\nconfig iface 'lan'\n\tlist dns 'b'\n\nconfig iface 'renamed'\n\nconfig iface 'wan'\n"
        "\toption proto 'dhcp'\n\nconfig route\n\toption target '10.0.0.0'\n\n",
        read("net"));
    EXPECT_FALSE(fs::exists(savedir() + "/net"));

    EXPECT_EQ(UCI_OK, change(ctx_, "net.lan.extra=1", uci_set));
    uci_ptr rp{};
    char rv[] = "net";
    uci_context* r = fresh();
    ASSERT_EQ(UCI_OK, uci_lookup_ptr(r, &rp, rv, true));
    EXPECT_EQ(UCI_OK, uci_revert(r, &rp));
    uci_free_context(r);
    uci_context* after = fresh();
    EXPECT_EQ("<none>", get(after, "net.lan.extra"));
    uci_free_context(after);
}

TEST_F(Uci, FailedCommitLeavesTheFileAlone) {
    write("pkg", "\nconfig a 'a'\n\toption x '1'\n");
    uci_package* p = nullptr;
    ASSERT_EQ(UCI_OK, uci_load(ctx_, "pkg", &p));
    std::string before = read("pkg");
    // The folder refuses new files: the temporary file cannot be made.
    fs::remove(confdir() + "/pkg");
    fs::create_directory(confdir() + "/pkg");
    EXPECT_EQ(UCI_ERR_IO, uci_commit(ctx_, &p, true));
    fs::remove(confdir() + "/pkg");
    write("pkg", before);
    uci_set_confdir(ctx_, (dir_ + "/gone").c_str());
    EXPECT_EQ(UCI_ERR_IO, uci_commit(ctx_, &p, true));
    EXPECT_EQ(before, read("pkg"));
}

TEST_F(Uci, ExportRoundTripsThroughTheParser) {
    write("network", kNetwork);
    uci_package* p = nullptr;
    ASSERT_EQ(UCI_OK, uci_load(ctx_, "network", &p));
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    ASSERT_EQ(UCI_OK, uci_export(ctx_, f, p, true));
    fclose(f);
    write("copy", text);
    free(text);
    uci_context* c = fresh();
    for (const char* path : {"lan.note", "lan.dns", "@route[1].target", "wan.empty"})
        EXPECT_EQ(get(ctx_, std::string("network.") + path), get(c, std::string("copy.") + path))
            << path;
    uci_free_context(c);

    char** list = nullptr;
    ASSERT_EQ(UCI_OK, uci_list_configs(ctx_, &list));
    std::vector<std::string> names;
    for (char** n = list; *n; n++) names.push_back(*n);
    free(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"copy", "network"}), names);
}

}  // namespace
