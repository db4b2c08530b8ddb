// The host's model without Lisp: names under a parent, shared contents,
// placements along paths, and checkpoints that keep identities.
#include "host/kernel/model/model.h"
#include "host/kernel/model/sel_item.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// An assembly with two instances of one part and a second part, as the
// done-when of the model asks.
struct SMALL_MODEL {
  MODEL m;
  NPARCEL* asm1 = m.create_parcel(PARCEL_KIND::ASSEMBLY);
  NPARCEL* bolt = m.create_parcel(PARCEL_KIND::PART);
  NPARCEL* bolt2 = nullptr;
  NPARCEL* plate = m.create_parcel(PARCEL_KIND::PART);

  SMALL_MODEL() {
    m.set_name(asm1, "asm");
    m.insert_child(m.root(), -1, asm1, true);
    m.set_name(bolt, "bolt");
    m.insert_child(asm1, -1, bolt, true);
    bolt2 = m.create_instance(bolt);
    m.insert_child(asm1, -1, bolt2, true);
    m.set_name(plate, "plate");
    m.insert_child(asm1, -1, plate, true);
  }
};

bool near(const POSITION3& a, const POSITION3& b) { return dist(a, b) < 1e-12; }

TEST(ModelNames, SystemNamesAreFreeUnderTheirParent) {
  SMALL_MODEL s;
  struct CASE {
    const char* fault;
    std::string requested;
    PARCEL_KIND kind;
    std::string expected;
  };
  const CASE cases[] = {
      {"a free request is kept", "nut", PARCEL_KIND::PART, "nut"},
      {"a taken request gets the smallest free number", "bolt", PARCEL_KIND::PART, "bolt_1"},
      {"no request gives the kind's prefix", "", PARCEL_KIND::ASSEMBLY, "a1"},
      {"a separator in a request becomes a dash", "M3x10 / DIN 912", PARCEL_KIND::PART, "M3x10 - DIN 912"},
  };
  for (const CASE& c : cases) EXPECT_EQ(s.m.system_name(s.asm1, c.kind, c.requested), c.expected) << c.fault;
  // The instance inserted without a name got a free one, not "bolt" twice.
  std::set<std::string> names;
  for (NPARCEL* c : s.asm1->shared_data()->children()) names.insert(c->name());
  EXPECT_EQ(names.size(), 3u);
  // bolt_1 taken now: the next is bolt_2.
  NPARCEL* extra = s.m.create_instance(s.bolt);
  s.m.set_name(extra, "bolt");
  s.m.insert_child(s.asm1, -1, extra, true);
  EXPECT_EQ(extra->name(), "bolt_1");
  EXPECT_EQ(s.m.system_name(s.asm1, PARCEL_KIND::PART, "bolt"), "bolt_2");
}

// A 3MF file may place one object thousands of times: each use asks for a
// free name under the same parent, which must not cost a walk per number.
TEST(ModelNames, ManyUsesOfOneNameStayFreeAndCheap) {
  MODEL m;
  NPARCEL* parent = m.create_parcel(PARCEL_KIND::ASSEMBLY);
  NPARCEL* part = m.create_parcel(PARCEL_KIND::PART);
  std::vector<NPARCEL*> uses;
  for (int i = 0; i < 20000; ++i) {
    NPARCEL* use = i == 0 ? part : m.create_instance(part);
    m.set_name(use, m.system_name(parent, PARCEL_KIND::PART, "Mesh"));
    m.insert_child(parent, -1, use, true);
    uses.push_back(use);
  }
  EXPECT_EQ(uses[0]->name(), "Mesh");
  EXPECT_EQ(uses[19999]->name(), "Mesh_19999");
  // A name given back is the smallest free one again, after a delete, a
  // rename and a return to a checkpoint alike.
  m.remove(uses[5]);
  EXPECT_EQ(m.system_name(parent, PARCEL_KIND::PART, "Mesh"), "Mesh_5");
  m.set_name(uses[3], "Spare");
  EXPECT_EQ(m.system_name(parent, PARCEL_KIND::PART, "Mesh"), "Mesh_3");
  EXPECT_EQ(m.system_name(parent, PARCEL_KIND::PART, "Spare"), "Spare_1");
  CHECKPOINT* before = m.set_checkpoint();
  NPARCEL* more = m.create_instance(part);
  m.insert_child(parent, -1, more, true);
  EXPECT_EQ(more->name(), "p1");
  m.return_to_checkpoint(before);
  EXPECT_EQ(m.system_name(parent, PARCEL_KIND::PART, ""), "p1");
  EXPECT_EQ(m.system_name(parent, PARCEL_KIND::PART, "Mesh"), "Mesh_3");
  NPARCEL* taken = m.create_instance(part);
  m.set_name(taken, "Mesh_7");
  m.insert_child(parent, -1, taken, true);
  EXPECT_EQ(taken->name(), "Mesh_7_1");
}

TEST(ModelNames, TakenNamesAreRefusedUnlessFreeingIsAsked) {
  SMALL_MODEL s;
  EXPECT_THROW(s.m.set_name(s.plate, "bolt"), MODEL_ERROR);
  EXPECT_EQ(s.plate->name(), "plate");
  NPARCEL* other = s.m.create_parcel(PARCEL_KIND::PART);
  s.m.set_name(other, "plate");
  EXPECT_THROW(s.m.insert_child(s.asm1, -1, other, false), MODEL_ERROR);
  // The same name under another parent is free.
  s.m.insert_child(s.m.root(), -1, other, false);
  EXPECT_EQ(other->name(), "plate");
  EXPECT_THROW(s.m.set_name(s.plate, "a/b"), MODEL_ERROR);
  EXPECT_THROW(s.m.set_name(s.plate, ""), MODEL_ERROR);
}

TEST(ModelContents, InstancesShareContentsAndChildren) {
  SMALL_MODEL s;
  EXPECT_EQ(s.bolt->shared_data(), s.bolt2->shared_data());
  EXPECT_NE(s.bolt->shared_data(), s.plate->shared_data());
  s.m.set_color(s.bolt->shared_data(), RGB_COLOR{1.0f, 0.5f, 0.0f});
  RGB_COLOR c;
  EXPECT_TRUE(get_base_color(s.bolt2->shared_data(), &c));
  EXPECT_EQ(c, (RGB_COLOR{1.0f, 0.5f, 0.0f}));
  EXPECT_FALSE(get_base_color(s.plate->shared_data(), &c));
  float t = 0;
  EXPECT_FALSE(get_part_transparency(static_cast<NPART3*>(s.bolt2), &t));
  s.m.set_transparency(s.bolt->shared_data(), 0.25f);
  EXPECT_TRUE(get_part_transparency(static_cast<NPART3*>(s.bolt2), &t));
  EXPECT_FLOAT_EQ(t, 0.25f);

  // A second instance of the assembly shows the same children.
  NPARCEL* asm2 = s.m.create_instance(s.asm1);
  s.m.insert_child(s.m.root(), -1, asm2, true);
  EXPECT_EQ(asm2->shared_data()->children().size(), 3u);
  EXPECT_TRUE(s.m.find_path("/" + asm2->name() + "/plate").last() == s.plate);
}

TEST(ModelContents, RefusesSecondOwnersCyclesAndChildrenOfParts) {
  SMALL_MODEL s;
  EXPECT_THROW(s.m.insert_child(s.m.root(), -1, s.plate, true), MODEL_ERROR) << "second owner";
  NPARCEL* asm2 = s.m.create_instance(s.asm1);
  EXPECT_THROW(s.m.insert_child(s.asm1, -1, asm2, true), MODEL_ERROR) << "contents inside itself";
  NPARCEL* loose = s.m.create_parcel(PARCEL_KIND::PART);
  EXPECT_THROW(s.m.insert_child(s.bolt, -1, loose, true), MODEL_ERROR) << "child of a part";
}

// Contents shared along many paths (each level holding the next twice) are
// walked once by the cycle check, not once per path.
TEST(ModelContents, CycleCheckOverSharedContentsIsLinear) {
  MODEL m;
  NPARCEL* below = m.create_parcel(PARCEL_KIND::PART);
  for (int level = 0; level < 60; ++level) {
    NPARCEL* above = m.create_parcel(PARCEL_KIND::ASSEMBLY);
    m.insert_child(above, -1, below, true);
    m.insert_child(above, -1, m.create_instance(below), true);
    below = above;
  }
  NPARCEL* top = m.create_parcel(PARCEL_KIND::ASSEMBLY);
  m.insert_child(top, -1, below, true);
  EXPECT_EQ(top->shared_data()->children().size(), 1u);
  EXPECT_THROW(m.insert_child(below, -1, m.create_instance(top), true), MODEL_ERROR);
}

TEST(ModelPlacement, PathsComposeChildFirstThenParent) {
  SMALL_MODEL s;
  const TRANSFORM3 P = TRANSFORM3::rotation(uvec3(0, 0, 1), qo_pi / 2) * TRANSFORM3::translation({10, 0, 0});
  const TRANSFORM3 C = TRANSFORM3::translation({1, 2, 3});
  s.m.set_transform(s.asm1, P);
  s.m.set_transform(s.bolt2, C);
  PARCEL_PATH path({s.m.root(), s.asm1, s.bolt2});
  const POSITION3 p{1, 0, 0};
  // p in the part, then the part in the assembly, then the assembly in the model.
  EXPECT_TRUE(near(p * path.tm(), (p * C) * P));
  EXPECT_TRUE(near(p * path.tm(), POSITION3(10 - 2, 2, 3)));
  EXPECT_TRUE(near(p * path.tm_no_last(false), p * P));
  SEL_ITEM item(s.bolt2, path, SEL_TYPE::PART);
  EXPECT_TRUE(near(p * item.tm(), p * path.tm()));
  EXPECT_EQ(s.m.path_name(path), "/asm/" + s.bolt2->name());
  EXPECT_EQ(s.m.find_path(s.m.path_name(path)).parcels(), path.parcels());
  EXPECT_TRUE(s.m.find_path("/asm/nothing").empty());
  EXPECT_EQ(s.m.find_path("/").last(), s.m.root());
}

TEST(ModelCheckpoint, ReturningUndoesChangesAndKeepsIdentities) {
  SMALL_MODEL s;
  std::vector<const ENTITY*> destroyed;
  s.m.on_destroy = [&](const ENTITY* e) { destroyed.push_back(e); };
  s.m.set_color(s.plate->shared_data(), RGB_COLOR{0, 0, 1});
  const std::string before = s.m.tree_text();
  CHECKPOINT* cp = s.m.set_checkpoint();

  NPARCEL* added = s.m.create_instance(s.plate);
  s.m.insert_child(s.m.root(), -1, added, true);
  FEATURE* f = s.m.create_feature(s.plate->shared_data());
  s.m.set_name(f, "Mesh Import");
  s.m.remove(s.bolt2);
  s.m.set_transform(s.asm1, TRANSFORM3::translation({5, 5, 5}));
  s.m.set_name(s.plate, "renamed");
  s.m.set_color(s.plate->shared_data(), RGB_COLOR{1, 0, 0});
  s.m.set_accuracy(s.bolt->shared_data(), TESSELLATION_ACCURACY{0.001, 0.01});
  CHECKPOINT* later = s.m.set_checkpoint();
  ASSERT_NE(s.m.tree_text(), before);

  s.m.return_to_checkpoint(cp);
  EXPECT_EQ(s.m.tree_text(), before);
  // The same objects, with their former state.
  EXPECT_EQ(s.m.find_path("/asm/plate").last(), s.plate);
  EXPECT_FALSE(s.bolt2->deleted());
  EXPECT_EQ(s.bolt2->owner(), s.asm1->shared_data());
  EXPECT_TRUE(s.asm1->own_transform().is_identity());
  RGB_COLOR c;
  ASSERT_TRUE(get_base_color(s.plate->shared_data(), &c));
  EXPECT_EQ(c, (RGB_COLOR{0, 0, 1}));
  EXPECT_EQ(s.bolt->shared_data()->accuracy(), TESSELLATION_ACCURACY{});
  EXPECT_TRUE(s.plate->shared_data()->features().empty());
  // What came later is gone: the new objects and the later checkpoint.
  EXPECT_FALSE(ENTITY::is_live(added));
  EXPECT_FALSE(ENTITY::is_live(f));
  EXPECT_FALSE(s.m.is_checkpoint(later));
  EXPECT_TRUE(s.m.is_checkpoint(cp));
  EXPECT_EQ(std::set<const ENTITY*>(destroyed.begin(), destroyed.end()),
            (std::set<const ENTITY*>{added, f, later}));
  // The checkpoint can be returned to again.
  s.m.remove(s.plate);
  s.m.return_to_checkpoint(cp);
  EXPECT_EQ(s.m.tree_text(), before);
}

TEST(ModelCheckpoint, DeletedObjectsRefuseChangesUntilRestored) {
  SMALL_MODEL s;
  CHECKPOINT* cp = s.m.set_checkpoint();
  s.m.remove(s.plate);
  EXPECT_FALSE(s.m.exists(s.plate));
  EXPECT_THROW(s.m.set_name(s.plate, "x"), MODEL_ERROR);
  EXPECT_THROW(s.m.remove(s.m.root()), MODEL_ERROR);
  s.m.return_to_checkpoint(cp);
  EXPECT_TRUE(s.m.exists(s.plate));
  EXPECT_EQ(s.m.drop_future(cp), 0u);
}

TEST(ModelTree, ShowsParcelsAndNamedFeaturesOnly) {
  SMALL_MODEL s;
  FEATURE* named = s.m.create_feature(s.bolt->shared_data());
  s.m.set_name(named, "Mesh Import");
  s.m.create_feature(s.plate);  // unnamed: hidden
  EXPECT_EQ(s.m.tree_text(),
            "/\n"
            "  asm [assembly]\n"
            "    bolt [part]\n"
            "      \"Mesh Import\" [feature]\n"
            "    p1 [part]\n"
            "      \"Mesh Import\" [feature]\n"
            "    plate [part]\n");
}

// What a return restores, state by state: names, owners, placements, colours.
std::string model_state_text(const MODEL& m, const std::vector<NPARCEL*>& parcels) {
  std::string out = m.tree_text();
  for (const NPARCEL* p : parcels) {
    RGB_COLOR c{};
    const bool coloured = get_base_color(p->shared_data(), &c);
    out += p->name() + (p->deleted() ? " deleted" : "") + " tm " +
           std::to_string(p->own_transform().is_identity()) + " colour " +
           (coloured ? std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) : "none") + "\n";
  }
  return out;
}

// Returns through nested checkpoints, to one returned to before and to one
// whose later checkpoints were dropped without a return, each give the
// model as it was at that checkpoint, however often an object changed since.
TEST(ModelCheckpoint, ReturnsThroughNestedAndDroppedCheckpointsRestoreEachState) {
  SMALL_MODEL s;
  const std::vector<NPARCEL*> all{s.asm1, s.bolt, s.bolt2, s.plate};
  auto change = [&](int k) {
    s.m.set_name(s.plate, "plate" + std::to_string(k));
    s.m.set_color(s.bolt->shared_data(), RGB_COLOR{k / 10.0f, 0, 0});
    s.m.set_transform(s.asm1, TRANSFORM3::translation({double(k), 0, 0}));
  };
  const std::string at_first = model_state_text(s.m, all);
  CHECKPOINT* first = s.m.set_checkpoint();
  // Only these change before the second: the others first change later.
  s.m.set_name(s.plate, "plate1");
  s.m.remove(s.bolt2);
  const std::string at_second = model_state_text(s.m, all);
  CHECKPOINT* second = s.m.set_checkpoint();
  change(2);
  s.m.set_checkpoint();
  change(3);

  s.m.return_to_checkpoint(second);
  EXPECT_EQ(model_state_text(s.m, all), at_second) << "back to the second";
  change(4);
  s.m.return_to_checkpoint(second);
  EXPECT_EQ(model_state_text(s.m, all), at_second) << "back to the second again";
  change(5);
  s.m.set_checkpoint();
  change(6);
  EXPECT_EQ(s.m.drop_future(first), 2u);
  change(7);
  s.m.return_to_checkpoint(first);
  EXPECT_EQ(model_state_text(s.m, all), at_first) << "back to the first past dropped ones";
}

// A session sets a checkpoint after every load, save and study while the
// deleted parts stay: a checkpoint keeps the objects changed since, never a
// copy of every object, so a long session's checkpoints stay small.
TEST(ModelCheckpoint, KeepsOnlyTheObjectsChangedSince) {
  SMALL_MODEL s;
  for (int k = 0; k < 500; ++k) {
    NPARCEL* p = s.m.create_parcel(PARCEL_KIND::PART);
    s.m.insert_child(s.m.root(), -1, p, true);
    s.m.remove(p);
  }
  const std::string before = s.m.tree_text();
  CHECKPOINT* first = s.m.set_checkpoint();
  for (int k = 0; k < 200; ++k) {
    s.m.set_name(s.plate, "plate" + std::to_string(k));
    s.m.set_checkpoint();
  }
  EXPECT_EQ(s.m.checkpoint_state_count(), 200u);
  s.m.return_to_checkpoint(first);
  EXPECT_EQ(s.m.tree_text(), before);
  EXPECT_EQ(s.m.checkpoint_state_count(), 0u);
}

// Parts keep containers (and what lies below them) as children, nothing else.
TEST(ModelContents, PartsHoldContainersOnly) {
  SMALL_MODEL s;
  CHECKPOINT* cp = s.m.set_checkpoint();
  NPARCEL* study = s.m.create_parcel(PARCEL_KIND::CONTAINER);
  s.m.insert_child(s.plate, -1, study, true);
  s.m.insert_child(study, -1, s.m.create_parcel(PARCEL_KIND::PART), true);
  EXPECT_EQ(s.m.find_path("/asm/plate/c1/p1").parcels().size(), 5u);
  for (PARCEL_KIND kind : {PARCEL_KIND::PART, PARCEL_KIND::ASSEMBLY})
    EXPECT_THROW(s.m.insert_child(s.plate, -1, s.m.create_parcel(kind), true), MODEL_ERROR);
  s.m.return_to_checkpoint(cp);
  EXPECT_TRUE(s.plate->shared_data()->children().empty());
}

// The name index answers as a walk over the siblings would, through renames,
// removals and checkpoint returns.
TEST(ModelNames, IndexFollowsRenamesRemovalsAndReturns) {
  SMALL_MODEL s;
  CHECKPOINT* cp = s.m.set_checkpoint();
  s.m.set_name(s.plate, "sheet");
  s.m.remove(s.bolt2);
  struct CASE {
    const char* name;
    NPARCEL* want;
  };
  for (const CASE& c : {CASE{"sheet", s.plate}, CASE{"plate", nullptr}, CASE{"p1", nullptr}, CASE{"bolt", s.bolt}})
    EXPECT_EQ(s.m.find_child(s.asm1, c.name), c.want) << c.name;
  EXPECT_THROW(s.m.set_name(s.bolt, "sheet"), MODEL_ERROR) << "a sibling's name";
  s.m.set_name(s.plate, "sheet");  // its own name again
  EXPECT_EQ(s.m.system_name(s.asm1, PARCEL_KIND::PART, "plate"), "plate");
  s.m.return_to_checkpoint(cp);
  for (const CASE& c : {CASE{"sheet", nullptr}, CASE{"plate", s.plate}, CASE{"p1", s.bolt2}})
    EXPECT_EQ(s.m.find_child(s.asm1, c.name), c.want) << c.name << " after the return";
}

// Feature references and modified marks are object state: a return undoes them.
TEST(ModelCheckpoint, ReferencesAndMarksAreRestored) {
  SMALL_MODEL s;
  FEATURE* f = s.m.create_feature(s.asm1);
  CHECKPOINT* cp = s.m.set_checkpoint();
  s.m.add_references(f, {{s.bolt}, {s.plate}});
  s.m.set_modified(s.plate);
  EXPECT_EQ(f->references().size(), 2u);
  EXPECT_TRUE(s.plate->modified());
  EXPECT_THROW(s.m.add_references(f, {{}}), MODEL_ERROR) << "an empty path";
  s.m.return_to_checkpoint(cp);
  EXPECT_TRUE(f->references().empty());
  EXPECT_FALSE(s.plate->modified());
}

}  // namespace
