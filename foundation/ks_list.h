// Singly linked lists of untyped pointers with one iteration cursor per list.
//
// Headers and nodes are taken from the memory manager in its untracked mode,
// because the memory manager's own tracking list is made of these nodes.
#pragma once

#include "ks_types.h"

typedef struct KS_LIST_NODE {
  u32 owns;                  // ks_list_clear frees the data with ks_mem_free
  void *data;
  struct KS_LIST_NODE *next; // NULL at the end
  struct KS_LIST_NODE *prev; // kept so that a known node unlinks in O(1)
} KS_LIST_NODE;

typedef struct KS_LIST {
  KS_LIST_NODE *head;
  KS_LIST_NODE *tail;        // kept so that appending does not walk the list
  u32 count;
  uintptr_t spare;
  KS_LIST_NODE *cursor;      // the one iteration position (NULL: nothing left)
} KS_LIST;

int ks_list_init(u32 *report);
int ks_list_deinit(void);
int ks_list_create(KS_LIST **list);
int ks_list_destroy(KS_LIST *list);
int ks_list_append(KS_LIST *list, void *data);
int ks_list_push_front(KS_LIST *list, void *data);
int ks_list_remove(KS_LIST *list, void *data);
void *ks_list_pop_front(KS_LIST *list);
void *ks_list_pop_tail(KS_LIST *list);
void *ks_list_head_get(KS_LIST *list);
void *ks_list_tail_get(KS_LIST *list);
i32 ks_list_count(KS_LIST *list);
int ks_list_clear(KS_LIST *list);
int ks_list_owns_set(KS_LIST *list, u32 owns);
int ks_list_copy(KS_LIST *source, KS_LIST *destination);
int ks_list_reverse(KS_LIST *list);
int ks_list_check(KS_LIST *list);
void ks_list_rewind(KS_LIST *list);
int ks_list_has_more(KS_LIST *list);
void *ks_list_next(KS_LIST *list);

// For the memory manager's tracking index: the node an append just made, and
// the removal of a known node (the cursor moves on when it stood there).
KS_LIST_NODE *ks_list_tail_node(KS_LIST *list);
int ks_list_node_remove(KS_LIST *list, KS_LIST_NODE *node);
// Number of lists in existence.
i32 ks_list_lists_get(void);
