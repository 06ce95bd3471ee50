/*
 * Checks the resource store through the Win32 calls that read it. Tests register bytes under a
 * type, a name and a language, then find, load and lock them and compare the result; strings,
 * icons and cursors go through their own loading calls on the same store. The store and its
 * default language belong to the whole process, so the fixture resets both before and after each
 * test. A handle is valid only until the next reset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win_resource.h"

namespace {

class Resource : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_resource_reset();
    plat_resource_language_set(0x0409);
  }
  void TearDown() override {
    plat_resource_reset();
    plat_resource_language_set(0x0409);
  }
  // A resource that was not found passes through as null at each step and ends as "(none)". The
  // length comes from SizeofResource, because the data has no terminating zero.
  static std::string data_of(HRSRC res) {
    const char *p = (const char *)LockResource(LoadResource(nullptr, res));
    return p ? std::string(p, SizeofResource(nullptr, res)) : std::string("(none)");
  }
};

TEST_F(Resource, NamesAsTheProgramWritesThem) {
  // The quotes belong to the name, so this and the next line register two separate resources. The
  // sizes leave out the terminating zero.
  ASSERT_TRUE(plat_resource_add(RT_MENU, "\"GRELKVORRANCE\"", 0x0409, "quoted", 6));
  ASSERT_TRUE(plat_resource_add(RT_MENU, "GRELKVORRANCE", 0x0409, "bare", 4));
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, MAKEINTRESOURCEA(101), 0x0409, "by number", 9));
  ASSERT_TRUE(plat_resource_add("CUSTOM", "AboutBox", 0x0409, "own type", 8));
  struct Case {
    LPCSTR type;
    LPCSTR name;
    const char *data;
  };
  // Names match without regard to case, but the quotes must match exactly. A "#" with digits means
  // a number, so "#0101" is 101, while "101" is an ordinary name and "#101x" matches nothing.
  // Types follow the same rule: "#4" is RT_MENU.
  const Case cases[] = {
      {RT_MENU, "\"GRELKVORRANCE\"", "quoted"},
      {RT_MENU, "\"grelkvorrance\"", "quoted"},
      {RT_MENU, "GRELKVORRANCE", "bare"},
      {RT_MENU, "GrelkVorrance", "bare"},
      {RT_MENU, "\"GRELKVORRANCE", "(none)"},
      {RT_DIALOG, MAKEINTRESOURCEA(101), "by number"},
      {RT_DIALOG, "#101", "by number"},
      {RT_DIALOG, "#0101", "by number"},
      {RT_DIALOG, "101", "(none)"},
      {RT_DIALOG, "#101x", "(none)"},
      {RT_MENU, MAKEINTRESOURCEA(101), "(none)"},
      {"custom", "ABOUTBOX", "own type"},
      {"#4", "GRELKVORRANCE", "bare"},
      {RT_MENU, "", "(none)"},
      {RT_MENU, nullptr, "(none)"},
      {nullptr, "GRELKVORRANCE", "(none)"},
  };
  for (const Case &c : cases) {
    std::string label = "#";
    // A numeric name is a small number in a pointer and must not be read as text. Null falls under
    // this too and is labelled "#0".
    if (IS_INTRESOURCE(c.name))
      label += std::to_string((uintptr_t)c.name);
    else
      label = c.name;
    // The two calls take type and name in opposite order.
    EXPECT_EQ(data_of(FindResourceExA(nullptr, c.type, c.name, 0x0409)), c.data) << label;
    EXPECT_EQ(data_of(FindResourceA(nullptr, c.name, c.type)), c.data) << label;
  }
  EXPECT_FALSE(plat_resource_add(RT_MENU, nullptr, 0, "x", 1));
  // Null data is refused only together with a size. An empty resource, null with size 0, is
  // accepted in another test.
  EXPECT_FALSE(plat_resource_add(RT_MENU, "X", 0, nullptr, 1));
  EXPECT_FALSE(plat_resource_add(RT_MENU, MAKEINTRESOURCEA(0), 0, "x", 1));
}

struct Seen {
  std::vector<WORD> languages;
  LPCSTR type = nullptr, name = nullptr;
  // Larger than the number of languages any test registers, so the enumeration runs to its end
  // unless a test lowers it.
  int stop_after = 1000;
};

BOOL CALLBACK note_language(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR param) {
  Seen *s = (Seen *)param;
  s->languages.push_back(language);
  s->type = type;
  s->name = name;
  // Returning FALSE stops the enumeration. With stop_after at 2, the first call gives 1 < 2 and
  // goes on, the second gives 2 < 2 and stops.
  return (int)s->languages.size() < s->stop_after;
}

TEST_F(Resource, LanguagesOfAResource) {
  // Registered out of order on purpose: the enumeration has to report them in ascending order.
  const WORD registered[] = {0x0816, 0x0409, 0x0407, 0x040C, 0x0410, 0x040A};
  // Each resource holds its own language number as data, so a lookup can prove below which one it
  // found.
  for (WORD l : registered) ASSERT_TRUE(plat_resource_add(RT_MENU, "\"M\"", l, &l, sizeof l));
  // A language of another resource, which must not turn up in the list for "M".
  ASSERT_TRUE(plat_resource_add(RT_MENU, "\"OTHER\"", 0x0411, "x", 1));
  const char *name = "\"m\"";
  Seen s;
  EXPECT_TRUE(EnumResourceLanguagesA(nullptr, RT_MENU, name, note_language, (LONG_PTR)&s));
  EXPECT_EQ(s.languages, (std::vector<WORD>{0x0407, 0x0409, 0x040A, 0x040C, 0x0410, 0x0816}));
  // This compares the pointers, not the text, so the callback must get the caller's own lower-case
  // string and not the stored name.
  EXPECT_EQ(s.name, name) << "the callback gets the name as passed";
  EXPECT_EQ(s.type, RT_MENU);

  Seen stop;
  stop.stop_after = 2;
  // The result is FALSE when the callback stopped early, just as when nothing was found.
  EXPECT_FALSE(EnumResourceLanguagesA(nullptr, RT_MENU, "\"M\"", note_language, (LONG_PTR)&stop));
  EXPECT_EQ(stop.languages.size(), 2u);

  Seen none;
  EXPECT_FALSE(EnumResourceLanguagesA(nullptr, RT_MENU, "M", note_language, (LONG_PTR)&none));
  EXPECT_FALSE(EnumResourceLanguagesA(nullptr, RT_DIALOG, "\"M\"", note_language, (LONG_PTR)&none));
  EXPECT_FALSE(EnumResourceLanguagesA(nullptr, RT_MENU, "\"M\"", nullptr, 0));
  EXPECT_TRUE(none.languages.empty());

  // FindResourceExA takes exactly the language asked for.
  HRSRC fr = FindResourceExA(nullptr, RT_MENU, "\"M\"", 0x040C);
  ASSERT_NE(fr, nullptr);
  WORD got = 0;
  memcpy(&got, LockResource(LoadResource(nullptr, fr)), sizeof got);
  EXPECT_EQ(got, 0x040C);
  // This language exists in the store, but only under the other name.
  EXPECT_EQ(FindResourceExA(nullptr, RT_MENU, "\"M\"", 0x0411), nullptr);
}

TEST_F(Resource, LanguageChoiceWithoutALanguage) {
  // The choice without a language goes in steps: a neutral resource first, then the default
  // language, then what is there. Each step below adds or changes one thing that moves the answer.
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "D", 0x040C, "fr", 2));
  EXPECT_EQ(data_of(FindResourceA(nullptr, "D", RT_DIALOG)), "fr") << "the only one";
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "D", 0x0409, "en", 2));
  EXPECT_EQ(data_of(FindResourceA(nullptr, "D", RT_DIALOG)), "en") << "the default language";
  plat_resource_language_set(0x040C);
  EXPECT_EQ(data_of(FindResourceA(nullptr, "D", RT_DIALOG)), "fr");
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "D", 0, "neutral", 7));
  // The neutral one wins even though the default language is still 0x040C and has an entry of its
  // own.
  EXPECT_EQ(data_of(FindResourceA(nullptr, "D", RT_DIALOG)), "neutral");
  EXPECT_EQ(data_of(FindResourceExA(nullptr, RT_DIALOG, "D", 0)), "neutral");
}

TEST_F(Resource, HandlesAndDataStayHonest) {
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "D", 0x0409, "first", 5));
  HRSRC res = FindResourceA(nullptr, "D", RT_DIALOG);
  // Kept across the second registration, to show that the old bytes are not freed or overwritten
  // by it.
  const void *old = LockResource(LoadResource(nullptr, res));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, res), 5u);

  // Registered again: the handle gives the new data; the old address still
  // reads, but is no resource any more.
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "D", 0x0409, "second!", 7));
  EXPECT_EQ(data_of(res), "second!");
  EXPECT_EQ(memcmp(old, "first", 5), 0);
  EXPECT_EQ(LockResource((HGLOBAL)old), nullptr);

  // An empty resource has an address and a size of 0.
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "EMPTY", 0, nullptr, 0));
  HRSRC empty = FindResourceA(nullptr, "EMPTY", RT_DIALOG);
  EXPECT_NE(LockResource(LoadResource(nullptr, empty)), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);

  // Null, a small number and a large one: none came from a lookup, and each has to give null or 0
  // without being followed as a pointer.
  for (HRSRC bad : {(HRSRC) nullptr, (HRSRC)(uintptr_t)1, (HRSRC)(uintptr_t)0xDEADBEEF}) {
    EXPECT_EQ(LoadResource(nullptr, bad), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, bad), 0u);
  }
  char local[4];
  // Only addresses the store itself gave out can be locked, so a local buffer is refused.
  EXPECT_EQ(LockResource(local), nullptr);
  EXPECT_EQ(LockResource(nullptr), nullptr);

  plat_resource_reset();
  EXPECT_EQ(LoadResource(nullptr, res), nullptr) << "a handle from before the reset";
  EXPECT_EQ(SizeofResource(nullptr, res), 0u);
  ASSERT_TRUE(plat_resource_add(RT_DIALOG, "D", 0x0409, "third", 5));
  EXPECT_EQ(LoadResource(nullptr, res), nullptr) << "same slot, new generation";
}

TEST_F(Resource, StringTable) {
  // A string's block is its id divided by 16, plus 1. Ids 100, 101 and 111 share block 7, while
  // 112 begins block 8.
  ASSERT_TRUE(plat_resource_string_add(0x0409, 101, "resource.dat"));
  ASSERT_TRUE(plat_resource_string_add(0x0409, 100, "neighbour"));
  ASSERT_TRUE(plat_resource_string_add(0x0409, 111, "end of the block"));
  ASSERT_TRUE(plat_resource_string_add(0x0409, 112, "next block"));
  ASSERT_TRUE(plat_resource_string_add(0x040C, 101, "ressource.dat"));
  ASSERT_TRUE(plat_resource_string_add(0x0409, 200, "caf\xe9"));
  char buf[64];
  struct Case {
    UINT id;
    int size;
    int result;
    const char *text;
  };
  // The size includes the terminating zero: with 5 only "reso" fits and the result is 4, and with
  // 1 nothing but the zero. An id with no string gives an empty text and 0.
  const Case cases[] = {
      {101, 50, 12, "resource.dat"}, {100, 50, 9, "neighbour"},        {111, 50, 16, "end of the block"},
      {112, 50, 10, "next block"},   {101, 5, 4, "reso"},              {101, 1, 0, ""},
      {102, 50, 0, ""},              {99999, 50, 0, ""},               {200, 50, 4, "caf\xe9"},
      {0xFFFFFFFFu, 50, 0, ""},
  };
  for (const Case &c : cases) {
    // Filled with a known letter, so a write beyond the given size shows at buf[c.size].
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(LoadStringA(nullptr, c.id, buf, c.size), c.result) << c.id;
    EXPECT_STREQ(buf, c.text) << c.id;
    EXPECT_EQ(buf[c.size], 'Z') << c.id << ": nothing past the buffer";
  }
  // With no room or no buffer nothing can be written, and the result is 0.
  EXPECT_EQ(LoadStringA(nullptr, 101, buf, 0), 0);
  EXPECT_EQ(LoadStringA(nullptr, 101, nullptr, 50), 0);

  plat_resource_language_set(0x040C);
  EXPECT_EQ(LoadStringA(nullptr, 101, buf, sizeof buf), 13);
  EXPECT_STREQ(buf, "ressource.dat");
  plat_resource_language_set(0x0409);

  // An empty text removes the string, its neighbours stay.
  ASSERT_TRUE(plat_resource_string_add(0x0409, 101, ""));
  EXPECT_EQ(LoadStringA(nullptr, 101, buf, sizeof buf), 0);
  EXPECT_EQ(LoadStringA(nullptr, 100, buf, sizeof buf), 9);
  // A string's length is stored in 16 bits, so 65535 is the most a block can express and 70000
  // characters are refused.
  std::string huge(70000, 'x');
  EXPECT_FALSE(plat_resource_string_add(0x0409, 5, huge.c_str()));

  // The block is the standard one: block 7 holds ids 96..111, each a counted string.
  HRSRC block = FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(7), 0x0409);
  ASSERT_NE(block, nullptr);
  const BYTE *p = (const BYTE *)LockResource(LoadResource(nullptr, block));
  // Ids 96 to 99 are empty and take a 2-byte count of 0 each, so the count for id 100 is at byte
  // 8. Its text follows at byte 10 with two bytes a character.
  EXPECT_EQ(p[8] | (p[9] << 8), 9) << "id 100's length after four empty strings";
  EXPECT_EQ(p[10], 'n');
  EXPECT_EQ(p[11], 0);
}

TEST_F(Resource, DamagedStringBlocksReadNoFurtherThanTheirEnd) {
  // Block 1 (ids 0..15): id 0 claims 200 characters in a 6-byte block.
  const BYTE claims_too_much[] = {200, 0, 'a', 0, 'b', 0};
  ASSERT_TRUE(plat_resource_add(RT_STRING, MAKEINTRESOURCEA(1), 0, claims_too_much, sizeof claims_too_much));
  char buf[300];
  // 200 characters would take 400 bytes, but only 4 follow the count. Id 15 cannot be reached
  // either, since the way to it leads past id 0.
  EXPECT_EQ(LoadStringA(nullptr, 0, buf, sizeof buf), 0);
  EXPECT_EQ(LoadStringA(nullptr, 15, buf, sizeof buf), 0);
  // One byte short of id 1's text.
  const BYTE short_second[] = {1, 0, 'a', 0, 2, 0, 'b', 0, 'c'};
  // The same type, name and language again replaces the block registered before.
  ASSERT_TRUE(plat_resource_add(RT_STRING, MAKEINTRESOURCEA(1), 0, short_second, sizeof short_second));
  EXPECT_EQ(LoadStringA(nullptr, 0, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "a");
  // Id 1 has its count at byte 4 and needs 4 bytes of text from byte 6, but the block ends after 9
  // bytes. Id 0 before it stays readable.
  EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 0);
  // With a single byte there is not even room for one count.
  ASSERT_TRUE(plat_resource_add(RT_STRING, MAKEINTRESOURCEA(1), 0, short_second, 1));
  EXPECT_EQ(LoadStringA(nullptr, 0, buf, sizeof buf), 0);
  // A character beyond one byte reads as '?'.
  const BYTE wide[] = {2, 0, 'a', 0, 0x3B, 0x04};
  ASSERT_TRUE(plat_resource_add(RT_STRING, MAKEINTRESOURCEA(1), 0, wide, sizeof wide));
  EXPECT_EQ(LoadStringA(nullptr, 0, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "a?");
}

TEST_F(Resource, IconsAndCursors) {
  const BYTE icon[] = {0, 0, 1, 0, 1, 0, 32, 32};
  // Icons are looked up as RT_GROUP_ICON and cursors as RT_CURSOR, so a name registered for one is
  // not found as the other.
  ASSERT_TRUE(plat_resource_add(RT_GROUP_ICON, "\"GRELKVORRANCE\"", 0, icon, sizeof icon));
  ASSERT_TRUE(plat_resource_add(RT_CURSOR, "HAND", 0, icon, 4));
  HANDLE h = LoadImageA(nullptr, "\"GRELKVORRANCE\"", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
  ASSERT_NE(h, nullptr);
  // Another size, another letter case and no LR_SHARED still give the handle from the first load.
  EXPECT_EQ(LoadImageA(nullptr, "\"grelkvorrance\"", IMAGE_ICON, 32, 32, 0), h) << "shared";
  EXPECT_EQ(LoadIconA(nullptr, "\"GRELKVORRANCE\""), (HICON)h);
  const void *data = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(plat_resource_icon_data(h, &data, &size));
  EXPECT_EQ(size, sizeof icon);
  EXPECT_EQ(memcmp(data, icon, sizeof icon), 0);
  EXPECT_TRUE(DestroyIcon((HICON)h));
  // Both output pointers may be null when only the handle is to be checked.
  EXPECT_TRUE(plat_resource_icon_data(h, nullptr, nullptr)) << "a shared icon survives DestroyIcon";

  EXPECT_NE(LoadImageA(nullptr, "HAND", IMAGE_CURSOR, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadImageA(nullptr, "HAND", IMAGE_ICON, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadImageA(nullptr, "GRELKVORRANCE", IMAGE_ICON, 0, 0, LR_SHARED), nullptr) << "no quotes";
  EXPECT_EQ(LoadImageA(nullptr, "\"GRELKVORRANCE\"", IMAGE_BITMAP, 0, 0, 0), nullptr);
  // Loading from a file is refused, even though a resource of that name exists.
  EXPECT_EQ(LoadImageA(nullptr, "\"GRELKVORRANCE\"", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
  // A resource handle is not an icon handle, nor the other way round.
  HRSRC res = FindResourceA(nullptr, "\"GRELKVORRANCE\"", RT_GROUP_ICON);
  EXPECT_FALSE(plat_resource_icon_data((HANDLE)res, &data, &size));
  EXPECT_EQ(LoadResource(nullptr, (HRSRC)h), nullptr);
  plat_resource_reset();
  // The reset ends the icon's life, which DestroyIcon alone did not, so the old handle is no
  // longer accepted.
  EXPECT_FALSE(DestroyIcon((HICON)h));
}

}  // namespace
