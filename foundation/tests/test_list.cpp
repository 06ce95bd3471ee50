// Linked lists of untyped pointers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "support_engine.h"

namespace {

// Gives the tests a running engine and one empty list. The list count is read before list_ is
// created and the byte count after it, so lists_before_ leaves out list_ while used_before_
// already includes its header. A test that compares either counter must allow for that difference.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    lists_before_ = ks_list_lists_get();
    ASSERT_EQ(1, ks_list_create(&list_));
    used_before_ = ks_mem_used_get();
  }
  void TearDown() override {
    // The list has to go before the engine stops, because its header and nodes are blocks of the
    // engine's heap and would otherwise count as unfreed in the result of the stop.
    if (list_) ks_list_destroy(list_);
    EXPECT_EQ(lists_before_, ks_list_lists_get());
    EXPECT_EQ(0u, ks_mem_untracked_size);
    EXPECT_EQ(1, ks_test_engine_stop());  // every header and node went back
  }
  // Data pointers as the list holds them, read through the cursor.
  std::vector<void *> contents(KS_LIST *list) {
    std::vector<void *> out;
    // This moves the list's own cursor and leaves it at the end, so a test must not call
    // contents() or expect_list() in the middle of a cursor walk it wants to continue.
    ks_list_rewind(list);
    while (ks_list_has_more(list)) out.push_back(ks_list_next(list));
    return out;
  }
  // The same read backwards along the links, to prove both directions agree.
  std::vector<void *> contents_backwards(KS_LIST *list) {
    std::vector<void *> out;
    // Inserting at the front turns the tail-to-head walk round: visiting c, b, a yields {a, b, c},
    // which can be compared directly with the forward read.
    for (KS_LIST_NODE *node = list->tail; node; node = node->prev) out.insert(out.begin(), node->data);
    return out;
  }
  // Compares three separate records of the same list: the next links, the prev links and the
  // stored count. An insertion or removal that updates one and forgets another fails here.
  void expect_list(KS_LIST *list, const std::vector<void *> &expected) {
    EXPECT_EQ(expected, contents(list));
    EXPECT_EQ(expected, contents_backwards(list));
    EXPECT_EQ(static_cast<i32>(expected.size()), ks_list_count(list));
  }
  // The module is stored as a number, so it is compared through its name. Callers put -7 into the
  // error variables first where an earlier error could otherwise pass for the expected one.
  void expect_list_error(i32 code) {
    EXPECT_STREQ("Linked List", ks_error_module_name(ks_error_module));
    EXPECT_EQ(code, ks_error_code);
  }
  KS_LIST *list_ = nullptr;
  i32 lists_before_ = 0;
  i32 used_before_ = 0;
  // Only the addresses of these serve as data pointers; their values are not read. They are not
  // heap blocks, so a node holding one must not own it when the list is freed.
  int a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

TEST_F(ListTest, AppendAndPushFrontKeepOrderAndCount) {
  EXPECT_EQ(0, ks_list_count(list_));
  EXPECT_EQ(nullptr, ks_list_head_get(list_));
  EXPECT_EQ(nullptr, ks_list_tail_get(list_));
  EXPECT_EQ(1, ks_list_append(list_, &b_));
  EXPECT_EQ(1, ks_list_append(list_, &c_));
  // The front insertion comes after b and c are in, so the expected order differs from the order
  // of the calls and the old head has to be relinked behind a.
  EXPECT_EQ(1, ks_list_push_front(list_, &a_));
  EXPECT_EQ(1, ks_list_append(list_, &d_));
  expect_list(list_, {&a_, &b_, &c_, &d_});
  EXPECT_EQ(&a_, ks_list_head_get(list_));
  EXPECT_EQ(&d_, ks_list_tail_get(list_));
  // Nodes start out not owning their data, whichever end they were added at.
  for (KS_LIST_NODE *node = list_->head; node; node = node->next) EXPECT_EQ(0u, node->owns);
}

TEST_F(ListTest, HeadersAndNodesAreUntrackedBlocksOfTheirOwnSize) {
  // The memory manager counts an untracked block at its requested size, so
  // the counter shows what the list asked for.
  ks_list_append(list_, &a_);
  // The data is a fixture member and costs nothing, so one append adds exactly one node to the
  // counter.
  EXPECT_EQ(used_before_ + static_cast<i32>(sizeof(KS_LIST_NODE)), ks_mem_used_get());
  KS_LIST *other = nullptr;
  ASSERT_EQ(1, ks_list_create(&other));
  EXPECT_EQ(used_before_ + static_cast<i32>(sizeof(KS_LIST_NODE) + sizeof(KS_LIST)), ks_mem_used_get());
  // Two lists are alive here, list_ and other, and lists_before_ counts neither.
  EXPECT_EQ(lists_before_ + 2, ks_list_lists_get());
  ks_list_destroy(other);
  ks_list_pop_front(list_);
  EXPECT_EQ(used_before_, ks_mem_used_get());
  // A size left standing here would make the next ordinary allocation count as untracked, so the
  // list calls must put it back to zero.
  EXPECT_EQ(0u, ks_mem_untracked_size);
}

TEST_F(ListTest, RemoveTakesOnlyTheFirstOfDuplicates) {
  for (void *p : {(void *)&a_, (void *)&b_, (void *)&a_, (void *)&c_}) ks_list_append(list_, p);
  // The search runs from the head: {a, b, a, c} becomes {b, a, c}, with the second a untouched.
  EXPECT_EQ(1, ks_list_remove(list_, &a_));
  expect_list(list_, {&b_, &a_, &c_});
  EXPECT_EQ(1, ks_list_remove(list_, &c_));  // the tail
  expect_list(list_, {&b_, &a_});
  // Removing the last node has to move the tail pointer back to its predecessor.
  EXPECT_EQ(&a_, ks_list_tail_get(list_));

  ks_error_module = -7;
  // A pointer that is not in the list gives 0 and code 2, and the list stays as it was.
  EXPECT_EQ(0, ks_list_remove(list_, &d_));
  expect_list_error(2);
  expect_list(list_, {&b_, &a_});
}

TEST_F(ListTest, ClearFreesDataOnlyOfOwningNodes) {
  void *x = ks_mem_malloc(100);
  void *y = ks_mem_malloc(200);
  ASSERT_NE(nullptr, x);
  ASSERT_NE(nullptr, y);
  // Taken after both data blocks exist but before any node does, so equality after the clear means
  // that the nodes went and the data stayed.
  const i32 with_data = ks_mem_used_get();
  ks_list_append(list_, x);
  ks_list_append(list_, y);
  // Puts the cursor on a node that the clear is about to free; the check of the cursor below then
  // shows that it does not keep pointing there.
  ks_list_rewind(list_);
  EXPECT_EQ(1, ks_list_clear(list_));
  EXPECT_EQ(with_data, ks_mem_used_get());  // nodes gone, data kept
  EXPECT_EQ(nullptr, list_->head);
  EXPECT_EQ(nullptr, list_->tail);
  EXPECT_EQ(nullptr, list_->cursor);
  EXPECT_EQ(0, ks_list_count(list_));

  ks_list_append(list_, x);
  ks_list_append(list_, y);
  // Ownership is set after the appends, so it has to reach the nodes already in the list.
  EXPECT_EQ(1, ks_list_owns_set(list_, 1));
  for (KS_LIST_NODE *node = list_->head; node; node = node->next) EXPECT_EQ(1u, node->owns);
  ks_list_clear(list_);
  // used_before_ dates from before x and y were allocated, so it is reached again only if the
  // data, its tracking and the nodes are all released.
  EXPECT_EQ(used_before_, ks_mem_used_get());  // the data went too
}

TEST_F(ListTest, PopFromBothEnds) {
  ks_error_module = -7;
  EXPECT_EQ(nullptr, ks_list_pop_tail(list_));
  EXPECT_EQ(nullptr, ks_list_pop_front(list_));
  EXPECT_EQ(-7, ks_error_module);  // an empty list is no error

  ks_list_append(list_, &a_);
  // With a single node, a pop at the tail must clear the head as well.
  EXPECT_EQ(&a_, ks_list_pop_tail(list_));
  expect_list(list_, {});
  EXPECT_EQ(nullptr, list_->head);
  EXPECT_EQ(nullptr, list_->tail);

  for (void *p : {(void *)&a_, (void *)&b_, (void *)&c_}) ks_list_append(list_, p);
  EXPECT_EQ(&c_, ks_list_pop_tail(list_));
  EXPECT_EQ(&a_, ks_list_pop_front(list_));
  expect_list(list_, {&b_});
  EXPECT_EQ(&b_, ks_list_pop_front(list_));
  expect_list(list_, {});
  ks_list_append(list_, &d_);  // a list emptied by pops takes appends again
  expect_list(list_, {&d_});
}

TEST_F(ListTest, CopyReplacesTheDestinationInOrder) {
  KS_LIST *copy = nullptr;
  ASSERT_EQ(1, ks_list_create(&copy));
  // This entry must be gone after the copy, which replaces the destination and does not append to
  // it.
  ks_list_append(copy, &d_);
  for (void *p : {(void *)&a_, (void *)&b_, (void *)&c_}) ks_list_append(list_, p);
  // The source owns its data but the copied nodes must not, or both lists would free the same
  // pointers.
  ks_list_owns_set(list_, 1);
  EXPECT_EQ(1, ks_list_copy(list_, copy));
  expect_list(copy, {&a_, &b_, &c_});
  expect_list(list_, {&a_, &b_, &c_});
  for (KS_LIST_NODE *node = copy->head; node; node = node->next) EXPECT_EQ(0u, node->owns);
  // Ownership is taken back because a_, b_ and c_ are fixture members and must not be freed when
  // TearDown destroys the list.
  ks_list_owns_set(list_, 0);
  ks_list_destroy(copy);
}

TEST_F(ListTest, CopyOntoItselfKeepsTheList) {
  for (void *p : {(void *)&a_, (void *)&b_}) ks_list_append(list_, p);
  // Source and destination are the same list here, so emptying the destination first would lose
  // the entries to be copied.
  EXPECT_EQ(1, ks_list_copy(list_, list_));
  expect_list(list_, {&a_, &b_});
}

TEST_F(ListTest, ReverseDropsNullDataAndOwnsNothing) {
  // The casts give the braced list one element type; an int pointer next to nullptr would not
  // deduce. Nulls stand in the middle and at the end, so {a, null, b, c, null} has to become {c,
  // b, a}.
  for (void *p : {(void *)&a_, (void *)nullptr, (void *)&b_, (void *)&c_, (void *)nullptr})
    ks_list_append(list_, p);
  ks_list_owns_set(list_, 1);
  ks_list_rewind(list_);
  EXPECT_EQ(1, ks_list_reverse(list_));
  expect_list(list_, {&c_, &b_, &a_});
  EXPECT_EQ(&c_, ks_list_head_get(list_));
  EXPECT_EQ(&a_, ks_list_tail_get(list_));
  for (KS_LIST_NODE *node = list_->head; node; node = node->next) EXPECT_EQ(0u, node->owns);
  // Just list_ is alive above the starting count, so the reversal leaves no helper list behind.
  EXPECT_EQ(lists_before_ + 1, ks_list_lists_get());

  KS_LIST *empty = nullptr;
  ASSERT_EQ(1, ks_list_create(&empty));
  EXPECT_EQ(1, ks_list_reverse(empty));
  expect_list(empty, {});
  ks_list_destroy(empty);
}

TEST_F(ListTest, CursorSurvivesRemovalOfTheNodeJustReturned) {
  for (void *p : {(void *)&a_, (void *)&b_, (void *)&c_, (void *)&d_}) ks_list_append(list_, p);
  std::vector<void *> seen;
  ks_list_rewind(list_);
  while (ks_list_has_more(list_)) {
    // ks_list_next() moves the cursor to the following node before it returns the data, which is
    // why the returned node may be removed inside the loop.
    void *data = ks_list_next(list_);
    seen.push_back(data);
    if (data == &a_ || data == &c_) ks_list_remove(list_, data);
  }
  EXPECT_EQ((std::vector<void *>{&a_, &b_, &c_, &d_}), seen);
  expect_list(list_, {&b_, &d_});
  EXPECT_EQ(nullptr, ks_list_next(list_));  // past the end stays harmless
}

TEST_F(ListTest, RemovingTheCursorNodeMovesTheCursorOn) {
  for (void *p : {(void *)&a_, (void *)&b_, (void *)&c_}) ks_list_append(list_, p);
  ks_list_rewind(list_);
  ks_list_next(list_);  // the cursor now stands on b
  // The cursor stands on the node being freed, so the removal must move it to c; otherwise the
  // next read would follow freed memory.
  ks_list_remove(list_, &b_);
  ASSERT_TRUE(ks_list_has_more(list_));
  EXPECT_EQ(&c_, ks_list_next(list_));
  EXPECT_FALSE(ks_list_has_more(list_));
  ks_list_rewind(list_);
  ks_list_next(list_);  // the cursor now stands on c, the tail
  EXPECT_EQ(&c_, ks_list_pop_tail(list_));
  // There is no node after the tail, so removing it under the cursor leaves the cursor at the end.
  EXPECT_FALSE(ks_list_has_more(list_));
}

TEST_F(ListTest, TailNodeAndNodeRemoveServeAnIndex) {
  ks_list_append(list_, &a_);
  // Read straight after an append, the tail node is a handle to the new entry. It stays usable
  // while other nodes come and go, until that node itself is removed.
  KS_LIST_NODE *node_a = ks_list_tail_node(list_);
  ks_list_append(list_, &b_);
  KS_LIST_NODE *node_b = ks_list_tail_node(list_);
  ks_list_append(list_, &c_);
  KS_LIST_NODE *node_c = ks_list_tail_node(list_);
  ASSERT_NE(nullptr, node_b);
  EXPECT_EQ(&a_, node_a->data);
  EXPECT_EQ(&b_, node_b->data);
  ks_list_rewind(list_);
  ks_list_next(list_);  // cursor on b
  EXPECT_EQ(1, ks_list_node_remove(list_, node_b));
  expect_list(list_, {&a_, &c_});
  EXPECT_EQ(1, ks_list_node_remove(list_, node_c));
  EXPECT_EQ(1, ks_list_node_remove(list_, node_a));
  expect_list(list_, {});
  EXPECT_EQ(nullptr, ks_list_tail_node(list_));
  EXPECT_EQ(0, ks_list_node_remove(list_, nullptr));
}

TEST_F(ListTest, NullListRaisesCodeThreeAndGivesTheFailureValue) {
  int dummy = 0;
  // One row per call. Pointer results are cast through intptr_t to long, so that null and integer
  // failures share one table. The failure value of count is -1 because 0 is a valid count.
  struct Case {
    const char *name;
    std::function<long()> call;
    long failure;
  };
  const std::vector<Case> cases = {
      {"create", [] { return (long)ks_list_create(nullptr); }, 0},
      {"destroy", [] { return (long)ks_list_destroy(nullptr); }, 0},
      {"append", [&] { return (long)ks_list_append(nullptr, &dummy); }, 0},
      {"push_front", [&] { return (long)ks_list_push_front(nullptr, &dummy); }, 0},
      {"remove", [&] { return (long)ks_list_remove(nullptr, &dummy); }, 0},
      {"pop_front", [] { return (long)(intptr_t)ks_list_pop_front(nullptr); }, 0},
      {"pop_tail", [] { return (long)(intptr_t)ks_list_pop_tail(nullptr); }, 0},
      {"head_get", [] { return (long)(intptr_t)ks_list_head_get(nullptr); }, 0},
      {"tail_get", [] { return (long)(intptr_t)ks_list_tail_get(nullptr); }, 0},
      {"count", [] { return (long)ks_list_count(nullptr); }, -1},
      {"clear", [] { return (long)ks_list_clear(nullptr); }, 0},
      {"owns_set", [] { return (long)ks_list_owns_set(nullptr, 1); }, 0},
      {"copy source", [&] { return (long)ks_list_copy(nullptr, list_); }, 0},
      {"copy destination", [&] { return (long)ks_list_copy(list_, nullptr); }, 0},
      {"reverse", [] { return (long)ks_list_reverse(nullptr); }, 0},
      {"check", [] { return (long)ks_list_check(nullptr); }, 0},
      {"node_remove", [] { return (long)ks_list_node_remove(nullptr, nullptr); }, 0},
  };
  for (const Case &c : cases) {
    // Both variables are reset for each row, so the error of the row before cannot satisfy the
    // check.
    ks_error_module = -7;
    ks_error_code = -7;
    EXPECT_EQ(c.failure, c.call()) << c.name;
    expect_list_error(3);
  }
  EXPECT_EQ(1, ks_list_check(list_));
  // The cursor operations raise nothing.
  ks_error_module = -7;
  ks_list_rewind(nullptr);
  EXPECT_EQ(0, ks_list_has_more(nullptr));
  EXPECT_EQ(nullptr, ks_list_next(nullptr));
  EXPECT_EQ(-7, ks_error_module);
}

TEST_F(ListTest, ReportedErrorShowsTheListMessage) {
  // The switch makes list errors open a message box. It is turned off again right after the one
  // call under test, and clearing the boxes first makes index 0 the box of that call.
  ks_test_switches().list = 1;
  ks_test_boxes_clear();
  EXPECT_EQ(-1, ks_list_count(nullptr));
  ks_test_switches().list = 0;
  ASSERT_EQ(2u, ks_test_boxes().size());
  EXPECT_EQ("In module Linked List \n\n Passed NULL list pointer to list function\n\n", ks_test_boxes()[0].text);
}

}  // namespace
