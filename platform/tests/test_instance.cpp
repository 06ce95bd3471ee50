/*
 * Tests how processes of one user find each other's windows and named mutexes through sockets and
 * lock files in a private folder, and, before that, the priority, work area and screen saver state
 * kept for a process. The two-process tests start this program again as InstanceChild.Peer, which
 * creates windows, reports window events as lines of text and obeys orders from the test.
 * CrossProcess points KS_PLAT_INSTANCE_DIR at a folder closed to others and only then resets the
 * instance state, so that the setting takes effect. Other tests fork small clients or servers that
 * speak the socket's line protocol directly. Cases that need a second user run only as root.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support_paths.h"
#include "support_process.h"
#include "win_instance.h"
#include "win_kernel.h"
#include "win_message.h"
#include "win_sync.h"
#include "win_window.h"

// POSIX leaves this declaration to the program; posix_spawn below hands it on as the environment
// of the new process.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// ---- Process priority and screen services -----------------------------------------

TEST(ProcessState, PriorityClassIsRememberedForThisProcessOnly) {
  HANDLE self = GetCurrentProcess();
  EXPECT_EQ(GetPriorityClass(self), NORMAL_PRIORITY_CLASS) << "a process starts at normal priority";
  for (DWORD c : {HIGH_PRIORITY_CLASS, IDLE_PRIORITY_CLASS, REALTIME_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}) {
    EXPECT_TRUE(SetPriorityClass(self, c));
    EXPECT_EQ(GetPriorityClass(self), c);
  }
  // The class is high before the refusals, so a row that asks for normal priority would show if it
  // took effect.
  SetPriorityClass(self, HIGH_PRIORITY_CLASS);
  // Each row has one fault: two pair a good handle with a bad class, two pair a bad handle with a
  // good class.
  struct Refused {
    HANDLE process;
    DWORD cls;
  } refused[] = {
      {self, 0x12345u},
      {self, 0},
      {nullptr, NORMAL_PRIORITY_CLASS},
      {reinterpret_cast<HANDLE>(intptr_t{1234}), NORMAL_PRIORITY_CLASS},
  };
  for (const Refused &r : refused) {
    EXPECT_FALSE(SetPriorityClass(r.process, r.cls));
    EXPECT_EQ(GetPriorityClass(self), HIGH_PRIORITY_CLASS) << "a refused change keeps the class";
  }
  // Zero is no priority class, so it serves as the failure result.
  EXPECT_EQ(GetPriorityClass(nullptr), 0u);
  // Put back because the first check of this test expects normal priority, also when the tests are
  // repeated in one process.
  SetPriorityClass(self, NORMAL_PRIORITY_CLASS);
}

TEST(ProcessState, WorkAreaIsTheWholeScreen) {
  plat_window_video_enable(0);
  plat_screen_size_set(1280, 1024);
  // Each field starts at -1, so a left or top edge that is never written cannot pass for the
  // expected 0.
  RECT area = {-1, -1, -1, -1};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 1280);
  EXPECT_EQ(area.bottom, 1024);
  plat_screen_size_set(640, 480);
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right, 640) << "the work area follows a mode change";
  EXPECT_EQ(area.bottom, 480);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETWORKAREA, 0, nullptr, 0));
  // Tests that follow in this process find 1024 by 768 and not the small mode set above.
  plat_screen_size_set(1024, 768);
}

TEST(ProcessState, ScreenSaverStateIsRemembered) {
  // -1 is neither TRUE nor FALSE, so the checks hold only if the call really writes the state.
  BOOL running = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, FALSE);
  BOOL before = -1;
  // For the set action the second argument is the new state and the pointer receives the old one.
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, &before, 0));
  EXPECT_EQ(before, FALSE) << "the previous state comes back";
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, TRUE);
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, nullptr, 0)) << "no place for the old state";
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, FALSE);
  // A query without a place for its answer fails, while the set action above accepts null.
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, nullptr, 0));
}

// ---- The private folder ---------------------------------------------------------------

const uid_t kNobody = 65534;

// Uses lstat, so a symbolic link is judged itself and not its target. The mask drops the file type
// and keeps the permission and sticky bits: 040700 becomes 0700. A missing path gives 0.
mode_t mode_of(const fs::path &p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(InstanceFolder, OnlyAFolderOfTheUserClosedToOthersIsUsed) {
  const fs::path root = plat_test_folder("inst_folder");
  const uid_t me = ::geteuid();
  // The mode is set by chmod after the folder is made, because create_directory takes no mode and
  // the umask would otherwise have its say.
  auto folder = [&](const char *name, mode_t mode) {
    fs::path p = root / name;
    fs::create_directory(p);
    ::chmod(p.c_str(), mode);
    return p;
  };
  folder("good", 0700);
  folder("open", 0755);
  folder("group", 0750);
  // The sticky bit gives nobody else access, so 01700 passes, whereas 0750 fails although it opens
  // the folder to the group alone.
  folder("sticky", 01700);
  // The link leads to the folder that passes, so its refusal can only come from being a link.
  fs::create_directory_symlink(root / "good", root / "link");
  // Mode 0600 closes the file to others, which leaves its type as the ground for refusal.
  std::FILE *f = std::fopen((root / "file").c_str(), "w");
  std::fclose(f);
  ::chmod((root / "file").c_str(), 0600);
  // Giving a folder to another user takes root, so the foreign case exists only then.
  const bool can_chown = me == 0;
  if (can_chown) {
    folder("foreign", 0700);
    ASSERT_EQ(::chown((root / "foreign").c_str(), kNobody, kNobody), 0);
  }
  struct Case {
    std::string path;
    BOOL ok;
  } cases[] = {
      {(root / "good").string(), TRUE},    {(root / "sticky").string(), TRUE},
      {(root / "open").string(), FALSE},   {(root / "group").string(), FALSE},
      {(root / "link").string(), FALSE},   {(root / "file").string(), FALSE},
      {(root / "missing").string(), FALSE}, {"relative/good", FALSE},
  };
  for (const Case &c : cases) EXPECT_EQ(plat_instance_folder_ok(c.path.c_str(), me), c.ok) << c.path;
  EXPECT_FALSE(plat_instance_folder_ok(nullptr, me));
  // The same folder passed in the table for its owner; only the expected user number differs here.
  EXPECT_FALSE(plat_instance_folder_ok((root / "good").c_str(), me + 1)) << "a folder of another user";
  if (can_chown) {
    EXPECT_FALSE(plat_instance_folder_ok((root / "foreign").c_str(), me)) << "a folder owned by another user";
  }
  fs::remove_all(root);
}

TEST(InstanceFolder, RuntimeFolderFirstThenAFolderOfOurOwnUnderTheTemporaryRoot) {
  const fs::path root = plat_test_folder("inst_choose");
  const std::string uid = std::to_string(::geteuid());
  fs::create_directory(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  fs::create_directory(root / "run_open");
  ::chmod((root / "run_open").c_str(), 0755);
  fs::create_directory(root / "tmp");
  char out[256];

  // With a usable runtime folder the result is a subfolder of plain name, and the temporary root
  // is not touched.
  ASSERT_TRUE(plat_instance_folder_choose((root / "run").c_str(), (root / "tmp").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), (root / "run" / "ks_instance").string());
  EXPECT_EQ(mode_of(out), 0700u) << "made closed to others";

  // A runtime folder others may enter, or none, leaves the temporary root.
  const std::string run_open = (root / "run_open").string();
  for (const char *runtime : {run_open.c_str(), static_cast<const char *>(nullptr), "relative"}) {
    // The first pass makes the folder; the next two find it in place and have to accept it as it
    // stands.
    ASSERT_TRUE(plat_instance_folder_choose(runtime, (root / "tmp").c_str(), out, sizeof out));
    // Under the temporary root the name carries the user number, such as ks_instance-1000 for user
    // 1000, which keeps the users of a shared root apart.
    EXPECT_EQ(std::string(out), (root / "tmp" / ("ks_instance-" + uid)).string());
    EXPECT_EQ(mode_of(out), 0700u);
  }

  // Somebody made the temporary folder first, open to all: it is refused, not repaired.
  fs::remove(root / "tmp" / ("ks_instance-" + uid));
  fs::create_directory(root / "tmp" / ("ks_instance-" + uid));
  ::chmod((root / "tmp" / ("ks_instance-" + uid)).c_str(), 0777);
  EXPECT_FALSE(plat_instance_folder_choose(nullptr, (root / "tmp").c_str(), out, sizeof out));
  // A failed choice also empties the buffer, which still held the path of the last success.
  EXPECT_STREQ(out, "");
  // A symbolic link in its place is refused too, even to a good folder.
  fs::remove(root / "tmp" / ("ks_instance-" + uid));
  // The link's target has mode 0700 and the right owner, so nothing but the link itself can be the
  // reason for refusal.
  fs::create_directory_symlink(root / "run", root / "tmp" / ("ks_instance-" + uid));
  EXPECT_FALSE(plat_instance_folder_choose(nullptr, (root / "tmp").c_str(), out, sizeof out));
  // A folder too long for a socket name is no folder.
  const std::string deep = (root / std::string(120, 'd')).string();
  // sun_path holds 108 bytes on Linux, and this one folder name alone takes 120.
  EXPECT_FALSE(plat_instance_folder_choose(nullptr, deep.c_str(), out, sizeof out));
  // The runtime folder is good, so what fails is the buffer: 8 bytes cannot hold the path, and a
  // shortened path is not accepted as a result.
  EXPECT_FALSE(plat_instance_folder_choose((root / "run").c_str(), nullptr, out, 8)) << "result does not fit";
  fs::remove_all(root);
}

// ---- Peers --------------------------------------------------------------------------------

TEST(InstancePeer, OnlyTheSameUserIsServed) {
  // Root gets no exception in either direction: peer 0 is refused by 1000, and peer 1000 is
  // refused by 0. Only equal numbers pass.
  struct Case {
    uid_t peer, self;
    BOOL allowed;
  } cases[] = {{1000, 1000, TRUE}, {0, 0, TRUE}, {1001, 1000, FALSE}, {0, 1000, FALSE}, {1000, 0, FALSE}};
  for (const Case &c : cases)
    EXPECT_EQ(plat_instance_uid_allowed(c.peer, c.self), c.allowed) << c.peer << " by " << c.self;
}

// A real connection from another user, when this test may switch users.
TEST(InstancePeer, ConnectionOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to start a process of another user";
  // Folder and socket are both opened to everyone, because connecting to a socket file on Linux
  // needs write permission on it. The refusal must come from the peer check and not from the file
  // system.
  const fs::path root = plat_test_folder("inst_peer");
  ::chmod(root.c_str(), 0777);
  const std::string path = (root / "s").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::chmod(path.c_str(), 0777);
  // Listening before the fork lets the child connect at once without a signal that the server is
  // ready; the connection waits in the queue until accept.
  ASSERT_EQ(::listen(listener, 4), 0);
  for (uid_t uid : {kNobody, ::geteuid()}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group changes first, because a process that has given up root may no longer change it.
      // Each exit code names the step that failed.
      if (uid != ::geteuid() && (::setgid(kNobody) != 0 || ::setuid(uid) != 0)) ::_exit(2);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) ::_exit(3);
      // The read returns 0 only when the parent closes its end, so the child is still alive while
      // its credentials are judged.
      char c;
      ::_exit(::read(fd, &c, 1) == 0 ? 0 : 4);
    }
    int fd = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat_instance_peer_allowed(fd), uid == ::geteuid() ? TRUE : FALSE) << "uid " << uid;
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::close(listener);
  fs::remove_all(root);
}

// ---- Two processes ----------------------------------------------------------------------

// The peer process: this test program started again with the role in its
// environment. It reports on descriptor 3 and takes orders on descriptor 4.
const char *kRole = "KS_TEST_INSTANCE_ROLE";
// The peer creates and holds this mutex, and the tests open it by the same name to see who has it.
const char *kMutexName = "Inst Test Mutex";

// Kept as globals so that peer_proc can turn a handle into the letter used in the reports.
HWND g_peer_a, g_peer_p, g_peer_b;

void report(const std::string &line) { plat_test_report(line); }

// While a window is still being created its global is null, so a message that arrives before
// CreateWindowExA returns is reported as "?".
const char *peer_name(HWND h) { return h == g_peer_a ? "A" : h == g_peer_p ? "P" : h == g_peer_b ? "B" : "?"; }

// Reports first and then lets DefWindowProcA act, so a report means that a message has arrived,
// not that its effect is complete. Closing gives "close A" and then "destroyed A".
LRESULT CALLBACK peer_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  char line[64];
  switch (message) {
    case WM_ACTIVATE:
      // The low word of wparam holds the activation state and the high word a minimised flag,
      // hence the mask. Only gaining activation is reported.
      if ((wparam & 0xFFFF) != WA_INACTIVE) report(std::string("activate ") + peer_name(hwnd));
      break;
    case WM_SYSCOMMAND:
      // The command is written in hex, so SC_RESTORE on window A gives "sys f120 A".
      std::snprintf(line, sizeof line, "sys %x %s", static_cast<unsigned>(wparam), peer_name(hwnd));
      report(line);
      break;
    case WM_CLOSE:
      report(std::string("close ") + peer_name(hwnd));
      break;
    case WM_DESTROY:
      report(std::string("destroyed ") + peer_name(hwnd));
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Does its work only in the second process, where the role variable is set; in an ordinary run it
// is skipped. It takes the mutex, creates the windows, says it is ready, and then alternates
// between window messages and orders.
TEST(InstanceChild, Peer) {
  if (!std::getenv(kRole)) GTEST_SKIP() << "the other process of the two-process tests";
  plat_window_video_enable(0);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = peer_proc;
  wc.lpszClassName = "Inst Peer";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // With a second class, A is the only window of "Inst Peer", so a search for that class has a
  // single answer.
  wc.lpszClassName = "Inst Other";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
  ASSERT_NE(mutex, nullptr);
  // Success here, and not ERROR_ALREADY_EXISTS, shows that no one else held the name before this
  // process.
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  g_peer_a = CreateWindowExA(0, "Inst Peer", "A", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
  // P is owned by A, which makes it A's popup and lets it be destroyed together with A.
  g_peer_p = CreateWindowExA(0, "Inst Other", "P", WS_POPUP | WS_VISIBLE, 20, 20, 100, 100, g_peer_a, nullptr,
                             nullptr, nullptr);
  // B has no owner and outlives A, so the process still has a window to be found after A is
  // closed.
  g_peer_b = CreateWindowExA(0, "Inst Other", "B", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_TRUE(g_peer_a && g_peer_p && g_peer_b);
  char line[128];
  // The handles are sent as numbers, so the test can compare them with what its remote handles
  // resolve to.
  std::snprintf(line, sizeof line, "ready %llx %llx", static_cast<unsigned long long>(uintptr_t(g_peer_a)),
                static_cast<unsigned long long>(uintptr_t(g_peer_p)));
  report(line);
  for (int rounds = 0; rounds < 3000; ++rounds) {  // 30 s at most, should the other side vanish
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // The wait of 10 ms for an order paces the loop: 3000 rounds make the 30 s, and window
    // messages are dispatched between two waits.
    const std::string order = plat_test_order(10);
    if (order == "min") {
      ShowWindow(g_peer_a, SW_MINIMIZE);
      // Sent after ShowWindow has returned, so the other side may rely on the window being
      // minimised.
      report("ok min");
    } else if (order == "die") {
      ::_exit(0);  // no clean-up: the socket file stays behind
    } else if (order == "exit" || order == "eof") {
      // Leads to the tidy end below, where the mutex is closed and the windows are reset; "die"
      // passes over both.
      break;
    }
  }
  CloseHandle(mutex);
  plat_window_reset();
}


// Whether `done` comes true within a second (the other process runs at its own pace).
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more try after the last pause, so a change during the final 10 ms still counts.
  return done();
}

// Gives each test a folder of its own and a clean window and instance state, and undoes this
// afterwards.
class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = plat_test_folder("inst_cross");
    ::chmod(folder.c_str(), 0700);
    // The folder must have mode 0700 by now, since one that others may enter is refused and would
    // switch off everything shared between processes.
    setenv("KS_PLAT_INSTANCE_DIR", folder.c_str(), 1);
    plat_instance_reset();
    plat_window_video_enable(0);
    plat_window_reset();
  }
  void TearDown() override {
    // The windows go first, then the instance state, and the folder is deleted last, when this
    // process has given up what it kept there.
    plat_window_reset();
    plat_instance_reset();
    // Without this the variable would go on naming a folder that is about to be deleted; "off"
    // stands for no folder.
    setenv("KS_PLAT_INSTANCE_DIR", "off", 1);
    fs::remove_all(folder);
  }
  // Builds the name under which a process answers, such as w-1234.sock for process 1234, without
  // checking that the file exists.
  fs::path socket_of(pid_t pid) const { return folder / ("w-" + std::to_string(pid) + ".sock"); }
  fs::path folder;
};

TEST_F(CrossProcess, SecondProcessSeesTheMutexFindsRaisesRestoresAndClosesTheWindow) {
  EXPECT_EQ(std::string(plat_instance_folder()), folder.string());
  PlatTestProcess peer;
  ASSERT_TRUE(peer.start("InstanceChild.Peer", kRole, "peer"));
  // The peer reports this only after the mutex and all three windows exist, so nothing below races
  // with its start.
  const std::string ready = peer.until("ready ");
  unsigned long long a_value = 0, p_value = 0;
  ASSERT_EQ(std::sscanf(ready.c_str(), "ready %llx %llx", &a_value, &p_value), 2) << ready;
  EXPECT_TRUE(fs::exists(socket_of(peer.pid))) << "a process with windows answers";

  // The mutex is held by the other process.
  HANDLE m = CreateMutexA(nullptr, TRUE, kMutexName);
  // The call succeeds even though the name is held elsewhere; the last error is what tells a
  // second start that it is not the first.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Closed at once, because a handle kept here would make the check after the peer's death report
  // the name as existing.
  CloseHandle(m);

  // Found by class without regard to case; the same handle every time.
  HWND a = FindWindowA("inst PEER", nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(plat_instance_is_remote(a));
  pid_t pid = 0;
  uintptr_t value = 0;
  // A remote handle resolves to a pair: the process that owns the window and the window's value
  // there, here the one from the ready line.
  ASSERT_TRUE(plat_instance_remote_target(a, &pid, &value));
  EXPECT_EQ(pid, peer.pid);
  EXPECT_EQ(value, a_value);
  EXPECT_EQ(FindWindowA("Inst Peer", nullptr), a);
  EXPECT_EQ(FindWindowA("Inst Nothing", nullptr), nullptr);
  EXPECT_EQ(FindWindowA("Inst Peer", "A"), nullptr) << "a title keeps the search in this process";
  EXPECT_TRUE(IsWindow(a));

  // A remote handle is no window of this process.
  RECT r;
  EXPECT_FALSE(GetWindowRect(a, &r));
  EXPECT_FALSE(ShowWindow(a, SW_HIDE));
  EXPECT_FALSE(DestroyWindow(a));

  // Raising, as a second start does.
  HWND p = GetLastActivePopup(a);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, a);
  ASSERT_TRUE(plat_instance_remote_target(p, &pid, &value));
  EXPECT_EQ(value, p_value);
  // Each raise names a window other than the one before, and the peer's own report confirms that
  // it arrived there.
  EXPECT_TRUE(BringWindowToTop(a));
  EXPECT_TRUE(peer.expect("activate A"));
  EXPECT_TRUE(BringWindowToTop(p));
  EXPECT_TRUE(peer.expect("activate P"));
  EXPECT_TRUE(SetForegroundWindow(a));
  EXPECT_TRUE(peer.expect("activate A"));

  // Minimised, it is restored through its system command.
  EXPECT_FALSE(IsIconic(a));
  peer.order("min");
  // Waiting for this answer keeps the question below from overtaking the order.
  ASSERT_TRUE(peer.expect("ok min"));
  EXPECT_TRUE(IsIconic(a));
  EXPECT_TRUE(PostMessageA(a, WM_SYSCOMMAND, SC_RESTORE, 0));
  EXPECT_TRUE(peer.expect("sys f120 A"));
  // The peer reports the command before DefWindowProcA carries it out, so the restored state may
  // come a moment later and is polled for.
  EXPECT_TRUE(eventually([a] { return !IsIconic(a); }));

  // Messages whose parameters could hold pointers never cross.
  struct Refused {
    // WM_SYSCOMMAND is listed with two commands although SC_RESTORE has just crossed, so the
    // decision rests on message and wparam together.
    UINT message;
    WPARAM wparam;
  } refused[] = {{WM_USER + 1, 0}, {WM_SYSCOMMAND, SC_MAXIMIZE}, {WM_PAINT, 0}, {WM_SYSCOMMAND, SC_SIZE}};
  for (const Refused &x : refused) {
    // Cleared before each try, so the 5, access denied in Win32, must come from this very call.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(a, x.message, x.wparam, 0)) << std::hex << x.message;
    EXPECT_EQ(GetLastError(), 5u);
  }

  // Closed, the window is gone while its process runs on.
  EXPECT_TRUE(PostMessageA(a, WM_CLOSE, 0, 0));
  EXPECT_TRUE(peer.expect("close A"));
  EXPECT_TRUE(peer.expect("destroyed A"));
  // The report comes from WM_DESTROY, a moment before the handle dies.
  EXPECT_TRUE(eventually([a] { return !IsWindow(a); }));
  // The handle keeps its value, but each call on it now fails. The peer still runs, so this is the
  // case of a dead window and not of a dead process.
  EXPECT_FALSE(BringWindowToTop(a));
  EXPECT_FALSE(SetForegroundWindow(a));
  EXPECT_EQ(GetLastActivePopup(a), nullptr);
  EXPECT_FALSE(PostMessageA(a, WM_CLOSE, 0, 0));
  EXPECT_FALSE(IsWindow(p)) << "its popup went with it";

  // The process ends without tidying up: the lock goes with it, the socket
  // file is left behind and cleared by the next look.
  HWND b = FindWindowA("Inst Other", nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(IsWindow(b));
  peer.order("die");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_TRUE(fs::exists(socket_of(pid)));
  // The process is gone, so the question gets no answer and the window counts as gone.
  EXPECT_FALSE(IsWindow(b));
  EXPECT_FALSE(BringWindowToTop(b));
  EXPECT_FALSE(fs::exists(socket_of(pid)));
  m = CreateMutexA(nullptr, FALSE, kMutexName);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "released with the process";
  CloseHandle(m);
}

TEST_F(CrossProcess, CleanEndRemovesTheSocketAndReleasesTheMutex) {
  PlatTestProcess peer;
  ASSERT_TRUE(peer.start("InstanceChild.Peer", kRole, "peer"));
  ASSERT_NE(peer.until("ready "), "");
  HWND a = FindWindowA("Inst Peer", nullptr);
  ASSERT_NE(a, nullptr);
  peer.order("exit");
  // Copied before the wait, so the path checked below does not depend on what the wait leaves in
  // the peer object.
  const pid_t pid = peer.pid;
  EXPECT_EQ(peer.wait(), 0);
  // Checked before any other lookup, because a lookup clears leftover sockets and would hide that
  // the peer had not removed its own.
  EXPECT_FALSE(fs::exists(socket_of(pid)));
  EXPECT_FALSE(IsWindow(a));
  HANDLE m = CreateMutexA(nullptr, FALSE, kMutexName);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(m);
}

TEST_F(CrossProcess, MutexOfThisProcessIsReleasedWhenItsLastHandleCloses) {
  // Within one process a second open says "already exists" and shares the object;
  // the lock file holds the name for the others until the last handle goes.
  HANDLE first = CreateMutexA(nullptr, TRUE, "Inst Own");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexA(nullptr, FALSE, "Inst Own");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(plat_instance_lock("Inst Own"), PLAT_LOCK_HELD_ELSEWHERE) << "as another process would see it";
  // Closing the handle that was created with ownership is not enough, because the second one still
  // keeps the object alive.
  CloseHandle(first);
  EXPECT_EQ(plat_instance_lock("Inst Own"), PLAT_LOCK_HELD_ELSEWHERE);
  CloseHandle(second);
  int lock = plat_instance_lock("Inst Own");
  // A result of 0 or more is a lock that was taken, and it has to be given back with
  // plat_instance_unlock.
  EXPECT_GE(lock, 0);
  plat_instance_unlock(lock);
  // Names are never paths: every file made stays in the folder, named in hex.
  const std::string long_name(400, 'x');
  // Covers a climb out of the folder, an absolute path, both kinds of separator and a name too
  // long for a file.
  for (const char *name : {"../escape", "/etc/passwd", "a/b\\c", long_name.c_str()}) {
    int l = plat_instance_lock(name);
    EXPECT_GE(l, 0) << name;
    plat_instance_unlock(l);
  }
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escape"));
  for (const fs::directory_entry &e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(n.rfind("m-", 0), 0u) << n;
    // 400 characters written out in hex would be 800 digits, well over the 255 bytes a file name
    // may have on common Linux file systems, so a long name has to be shortened.
    EXPECT_LE(n.size(), 255u);
    EXPECT_EQ(n.find_first_not_of("m-0123456789abcdef"), std::string::npos) << n;
  }
}

TEST_F(CrossProcess, LeftoverSocketsAndStrayFilesAreIgnored) {
  // A socket file of a process that has ended, one named after no process, and
  // a plain file of a live process's name.
  pid_t dead = 0;
  char tool[] = "/bin/true";
  char *argv[] = {tool, nullptr};
  // Started and reaped just to obtain a number that no longer belongs to a process. Without the
  // reaping it would remain a zombie and the number would still be taken.
  ASSERT_EQ(posix_spawn(&dead, tool, nullptr, nullptr, argv, environ), 0);
  ::waitpid(dead, nullptr, 0);
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_of(dead).c_str());
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // what a process ended without clean-up would leave.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Two names have no valid number, one names process 1, which is always running, and one does not
  // have the form of a socket name at all.
  for (const char *stray : {"w-abc.sock", "w-1.sock", "w-.sock", "notes"}) {
    std::FILE *f = std::fopen((folder / stray).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FindWindowA("Inst Peer", nullptr), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "nothing waits on the dead";
  EXPECT_FALSE(fs::exists(socket_of(dead))) << "the leftover is cleared";
  EXPECT_TRUE(fs::exists(folder / "w-1.sock")) << "a live process's file is not ours to remove";
  EXPECT_TRUE(fs::exists(folder / "notes"));
}

TEST_F(CrossProcess, APeerThatAnswersTooSlowlyCostsABoundedWait) {
  // The peer takes the request and then sends its answer a byte at a time,
  // never ending the line.
  int ready[2];
  // The child writes to this pipe once it listens; a search made earlier might find no socket and
  // pass without testing the wait.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Named after the child's own number, so the server is accepted as genuine and its slowness
    // alone is put to the test.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/w-%ld.sock", folder.c_str(),
                  static_cast<long>(::getpid()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
    if (::write(ready[1], "x", 1) != 1) ::_exit(3);
    int peer = ::accept(fd, nullptr, nullptr);
    // 100 bytes at 0.1 s each last about 10 s, longer than the test allows the search to take.
    for (int i = 0; i < 100; ++i) {
      if (::write(peer, "W", 1) != 1) break;
      ::usleep(100000);
    }
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FindWindowA("Inst Peer", nullptr), nullptr);
  // Ending within 4 s shows that the limit covers the whole answer. A limit that started afresh
  // with each byte would last as long as the bytes keep coming.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(CrossProcess, WindowsOfThisProcessComeFirstAndServeTheOthers) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Inst Local";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // The socket appears with the first window, not with the registration of a class.
  EXPECT_FALSE(fs::exists(socket_of(::getpid()))) << "no answering before a window exists";
  HWND h = CreateWindowExA(0, "Inst Local", "L", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FindWindowA("inst local", nullptr), h) << "a window here is found here";
  EXPECT_FALSE(plat_instance_is_remote(h));
  EXPECT_TRUE(fs::exists(socket_of(::getpid())));
  // A remote-looking value that was never handed out is nothing at all.
  HWND forged = reinterpret_cast<HWND>(uintptr_t{0x12348});
  // This question is settled by the form of the value alone, so it is true even here; the calls
  // below need a handle that was really given out.
  EXPECT_TRUE(plat_instance_is_remote(forged));
  EXPECT_FALSE(IsWindow(forged));
  EXPECT_FALSE(IsIconic(forged));
  EXPECT_FALSE(BringWindowToTop(forged));
  EXPECT_FALSE(SetForegroundWindow(forged));
  EXPECT_EQ(GetLastActivePopup(forged), nullptr);
  EXPECT_FALSE(PostMessageA(forged, WM_CLOSE, 0, 0));
  EXPECT_FALSE(plat_instance_remote_target(forged, nullptr, nullptr));
  DestroyWindow(h);
}

// A forked process that answers every connection as a peer with a window
// would, from a socket in `folder` named after process 1 or after itself; it
// becomes `uid` before it listens when that is another user (a client sees the
// credentials of the listen). Returns its number once it listens, -1 on failure.
pid_t impostor(const fs::path &folder, bool own_number, uid_t uid) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const long named = own_number ? static_cast<long>(::getpid()) : 1L;
    const std::string path = (folder / ("w-" + std::to_string(named) + ".sock")).string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) ::_exit(2);
    // The switch comes after bind, because the folder has mode 0700 and another user could not
    // create the socket file in it.
    if (uid != ::geteuid() && (::setgid(kNobody) != 0 || ::setuid(uid) != 0)) ::_exit(3);
    if (::listen(fd, 8) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(4);
    for (int i = 0; i < 50; ++i) {
      int peer = ::accept(fd, nullptr, nullptr);
      if (peer < 0) ::_exit(5);
      // Sent without reading the request, so the same two lines go to whatever the client asks.
      const char answer[] = "W 0123456789abcdef 10\nR 0123456789abcdef 1\n";
      // One byte less than the array, so the terminating zero is not sent.
      if (::write(peer, answer, sizeof answer - 1) < 0) ::_exit(6);
      ::close(peer);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own writing end, so if the child ends early this read returns 0
  // instead of waiting for ever.
  const bool up = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (child > 0 && !up) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return up ? child : -1;
}

TEST_F(CrossProcess, OnlyAServerOfThisUserNamedAfterItsProcessIsBelieved) {
  struct Case {
    // Each case breaks one condition: the first has the right user under a wrong number, the
    // second the right number under a wrong user.
    const char *what;
    bool own_number;
    uid_t uid;
  } cases[] = {
      {"a socket named after another process", false, ::geteuid()},
      {"a server of another user", true, kNobody},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.uid != ::geteuid() && ::geteuid() != 0) continue;  // cannot become another user
    const pid_t child = impostor(folder, c.own_number, c.uid);
    ASSERT_GT(child, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FindWindowA("Inst Peer", nullptr), nullptr) << "its answer is not taken";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    fs::remove(folder / "w-1.sock");
    // Only one of the two names exists in each case; fs::remove merely returns false for a missing
    // file.
    fs::remove(socket_of(child));
  }
}

// The server's side: a connection of another user is closed unanswered.
TEST_F(CrossProcess, AConnectionOfAnotherUserGetsNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to start a process of another user";
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Inst Served";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "Inst Served", "S", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(h, nullptr);
  const fs::path socket = socket_of(::getpid());
  ASSERT_TRUE(fs::exists(socket));
  // Opened only for this test, after the folder was chosen, so that the other
  // user reaches the socket at all.
  ::chmod(folder.c_str(), 0711);
  ::chmod(socket.c_str(), 0666);
  // Taken before the fork, because geteuid in the child changes with setuid and the comparisons
  // below need the original user.
  const uid_t me = ::geteuid();
  for (uid_t uid : {kNobody, me}) {
    SCOPED_TRACE(uid);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (uid != me && (::setgid(kNobody) != 0 || ::setuid(uid) != 0)) ::_exit(2);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) ::_exit(3);
      // A request of the wrong start token: the same user gets "X" at once;
      // the other may find the connection closed already.
      if (::send(fd, "I 0 0\n", 6, MSG_NOSIGNAL) != 6 && uid == me) ::_exit(4);
      // A closed connection also wakes poll, so the refused user does not wait out the 3 s.
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) ::_exit(5);
      char buffer[16];
      // "X" and the line end make 2 bytes. For the other user 0 is a plain close and -1 a reset,
      // and both count as unanswered.
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (uid == me) ::_exit(n == 2 && buffer[0] == 'X' && buffer[1] == '\n' ? 0 : 6);
      ::_exit(n <= 0 ? 0 : 7);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::chmod(folder.c_str(), 0700);
  DestroyWindow(h);
}

// A copy of a serving process made by fork and ended there neither waits for
// a server thread it does not have nor takes the socket away from the original.
TEST_F(CrossProcess, AForkedCopyEndsWithoutTakingTheSocket) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Inst Forked";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "Inst Forked", "F", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(h, nullptr);
  const fs::path socket = socket_of(::getpid());
  ASSERT_TRUE(fs::exists(socket));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat_instance_reset();  // what ending through exit does
    ::_exit(0);
  }
  // -1 does not read as a normal exit, so the status check fails as well if the copy never ends by
  // itself.
  int status = -1;
  bool ended = false;
  // 300 rounds of 10 ms give the copy 3 s. WNOHANG turns a copy that hangs into a failed check
  // instead of a test that hangs too.
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "the copy waited for a thread that is not there";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(socket)) << "the original still answers";
  DestroyWindow(h);
}

// Adds user and system time of all threads in the process, so a busy server thread counts even
// while the test sleeps. For example, 1.25 s of user and 0.5 s of system time give 1.75.
double cpu_seconds() {
  rusage use;
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// A connection the server cannot take for want of descriptors waits, and the
// server waits with it rather than asking again and again at full speed.
TEST_F(CrossProcess, AServerOutOfDescriptorsDoesNotSpin) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Inst Crowded";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "Inst Crowded", "C", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(h, nullptr);
  // Opened before the limit is lowered, as no descriptor can be had afterwards.
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // dup returns the lowest free number, which is closed again at once and used only to work out
  // the limit.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit crowded = before;
  // The limit is one above the highest number allowed. If 7 is the lowest free one, a limit of 7
  // leaves 0 to 6, which are all in use. Only the soft limit changes, so it can be raised again
  // without root.
  crowded.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &crowded), 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_of(::getpid()).c_str());
  // Connecting needs no new descriptor on this side and succeeds once the connection is queued,
  // even though the server cannot accept it yet.
  const int connected = ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
  const double start = cpu_seconds();
  // A server that kept asking would use close to 0.4 s of processor time in this pause, far above
  // the 0.1 s allowed.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double used = cpu_seconds() - start;
  ::setrlimit(RLIMIT_NOFILE, &before);
  // Checked only after the old limit is back, so the checks and their messages do not run short of
  // descriptors.
  EXPECT_EQ(connected, 0);
  EXPECT_LT(used, 0.1) << "seconds of processor time while the connection waited";
  // With descriptors back, the connection is served: a malformed request gets "X".
  EXPECT_EQ(::write(client, "?\n", 2), 2);
  pollfd p = {client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 1);
  // Filled with zeros and longer than the 2 bytes expected, so the answer can be compared as a
  // string.
  char answer[4] = {};
  EXPECT_EQ(::read(client, answer, sizeof answer), 2);
  EXPECT_STREQ(answer, "X\n");
  ::close(client);
  DestroyWindow(h);
}

TEST(InstanceOff, WithoutAPrivateFolderEachProcessIsAlone) {
  const fs::path root = plat_test_folder("inst_off");
  ::chmod(root.c_str(), 0755);
  // Two ways to end up without a folder: it is switched off, or the one named has mode 0755 and is
  // refused.
  for (std::string setting : {std::string("off"), root.string()}) {
    setenv("KS_PLAT_INSTANCE_DIR", setting.c_str(), 1);
    plat_instance_reset();
    EXPECT_STREQ(plat_instance_folder(), "") << setting;
    // Unavailable is a result apart from held elsewhere, which lets CreateMutexA go on with a
    // mutex of this process alone.
    EXPECT_EQ(plat_instance_lock("Inst Alone"), PLAT_LOCK_UNAVAILABLE);
    HANDLE m = CreateMutexA(nullptr, TRUE, "Inst Alone");
    EXPECT_NE(m, nullptr) << "the mutex still works within the process";
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(FindWindowA("Inst Alone", nullptr), nullptr);
    CloseHandle(m);
  }
  EXPECT_TRUE(fs::is_empty(root)) << "nothing is made in a folder that others may enter";
  setenv("KS_PLAT_INSTANCE_DIR", "off", 1);
  plat_instance_reset();
  fs::remove_all(root);
}

}  // namespace
