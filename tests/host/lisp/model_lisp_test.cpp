// The host's model and services as module code reaches them: through the
// host's Lisp functions and the native conversions (object_to_sel_item,
// object_to_ENTITY_ptr for parcels, transforms).
#include "host/kernel/services/journal.h"
#include "host/kernel/model/model.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/bindings/model_lisp.h"
#include "host/lisp/runtime/runtime.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Temporary home directory of this suite, named with the process id, so parallel runs use
// different directories. It is created and set as FORMVANE_HOME before the boot and removed after
// the last test. The persistent-data test expects its store and lock file to be in it.
std::string g_home;

// What (check-sel-item sel) saw on the native side.
struct SEEN {
  // The entity the selection item names, from the SEL_ITEM made by object_to_sel_item.
  const ENTITY* item = nullptr;
  // Stays null when the item is not an NPARCEL, as for a feature item.
  const ENTITY* parcel = nullptr;  // object_to_ENTITY_ptr of the item as NPARCEL
  // Parcels on the item's path. For /asm/bolt_1 this is 3: the root, asm and bolt_1.
  size_t path_length = 0;
  POSITION3 image;  // (1 0 0) placed by the item's transform
  // (1 0 0) placed by the path's transform without the last parcel's own. For bolt_1 the quarter
  // turn gives (0 1 0), and the shift gives (10 1 0).
  POSITION3 image_no_last;
} g_seen;

// Native body of FORMVANE::CHECK-SEL-ITEM. It takes exactly one argument, converts it to a
// SEL_ITEM that the unique_ptr deletes on return, records into g_seen what the native side sees,
// and answers T. Tests read g_seen after the eval returns.
void Lcheck_sel_item() {
  check_args(1, 1);
  std::unique_ptr<SEL_ITEM> s(object_to_sel_item(vs_base[0]));
  g_seen.item = s->item();
  // For a parcel item, reads the item slot again through the Lisp accessor SEL_ITEM-ITEM. It
  // converts it with the NPARCEL struct symbol, so a test can check the handle conversion against
  // s->item().
  g_seen.parcel = !s->item()->is_a(NPARCEL::type) ? nullptr : object_to_ENTITY_ptr(funcall(1, vkl_find_symbol("SEL_ITEM-ITEM", lisp_package("TORV")), vs_base[0]),
                                       vkl_find_symbol("NPARCEL", lisp_package("TORV"), &NPARCEL::type));
  g_seen.path_length = s->path().parcels().size();
  // Applies the item's full placement, the path's transforms including the last parcel's own.
  g_seen.image = POSITION3(1, 0, 0) * s->tm();
  g_seen.image_no_last = POSITION3(1, 0, 0) * s->path().tm_no_last(false);
  vs_return(Ct);
}

// Boots Lisp once for the whole suite. Each test then returns the model to the checkpoint of the
// empty model.
class HostLisp : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The process id keeps the directories of concurrent test runs apart.
    g_home = (fs::temp_directory_path() / ("hx-home-" + std::to_string(getpid()))).string();
    fs::create_directories(g_home);
    setenv("FORMVANE_HOME", g_home.c_str(), 1);
    static char name[] = "host_model_lisp_test";
    static char* argv[] = {name, nullptr};
    hx_boot_lisp(1, argv);
    // Internal to FORMVANE, so the forms call it as formvane::check-sel-item.
    make_package_function("CHECK-SEL-ITEM", Lcheck_sel_item, lisp_package("FORMVANE"), SYM_INTERNAL);
    // With pretty printing off, printed lists come back on one line, as the expected strings are
    // written.
    eval("(setf *print-pretty* nil)");
  }
  static void TearDownTestSuite() { fs::remove_all(g_home); }

  // Every test starts from the empty model.
  void SetUp() override {
    // defvar binds *start* only the first time. So the checkpoint is taken once, in the first
    // test's SetUp, on the empty model. Every later SetUp returns to that same checkpoint and
    // drops what earlier tests made.
    eval("(progn (defvar cl-user::*start* (ulx::hx-set-model-checkpoint))"
         " (ulx::hx-return-to-model-checkpoint cl-user::*start*))");
  }

  // The printed values of text, failing the test on a Lisp error.
  static std::string eval(const std::string& text) {
    // A failing form still returns its (possibly empty) values, so the caller's comparison fails
    // as well.
    HX_EVAL_RESULT r = hx_eval_text(text);
    EXPECT_TRUE(r.ok) << text << "\n" << r.error;
    return r.values;
  }
};

// Makes /asm with bolt, a second instance of bolt and plate, in variables of
// CL-USER; the assembly is placed by a quarter turn and a shift.
const char* kSmallModel = R"(
(progn
  (defparameter cl-user::*root* (torv::sel_item-item torv::root-parcel-sel-item))
  (defparameter cl-user::*asm* (torv::create_nasmb3))
  (defparameter cl-user::*bolt* (torv::create_npart3))
  (defparameter cl-user::*plate* (torv::create_npart3))
  (torv::assign_name cl-user::*asm* (torv::get_system_name cl-user::*root* torv::nasmb3_type :string "asm"))
  (torv::insert_child cl-user::*root* -1 cl-user::*asm* t)
  (torv::assign_name cl-user::*bolt* "bolt")
  (torv::insert_child cl-user::*asm* -1 cl-user::*bolt* t)
  (defparameter cl-user::*bolt2* (torv::create_instance cl-user::*bolt*))
  (torv::assign_name cl-user::*bolt2* (torv::get_system_name cl-user::*asm* torv::npart3_type :string "bolt"))
  (torv::insert_child cl-user::*asm* -1 cl-user::*bolt2* t)
  (torv::assign_name cl-user::*plate* "plate")
  (torv::insert_child cl-user::*asm* -1 cl-user::*plate* t)
  (torv::set_tm cl-user::*asm* (g5::make-matrix-3d :a11 0d0 :a12 -1d0 :a21 1d0 :a22 0d0 :t0 10d0))
  (torv::set_tm cl-user::*bolt2* (g5::make-matrix-3d :t0 1d0 :t1 2d0 :t2 3d0))
  t))";

// eq on the results shows that asking for the same object twice gives the same Lisp handle.
TEST_F(HostLisp, ModelThroughLispKeepsOneHandlePerObject) {
  eval(kSmallModel);
  // Only the start of the printed list is compared, because the sysids that follow vary. The
  // second bolt is named bolt_1 since "bolt" is taken, and asm has 3 children. The first child is
  // eq to *bolt*, and the two bolts share their data with each other but not with the plate.
  EXPECT_EQ(eval("(list (torv::inquire_name cl-user::*bolt2*) (torv::inq_num_children cl-user::*asm*)"
                 " (eq (torv::inq_child cl-user::*asm* 0) cl-user::*bolt*)"
                 " (eq (torv::inq_shared_data cl-user::*bolt*) (torv::inq_shared_data cl-user::*bolt2*))"
                 " (eq (torv::inq_shared_data cl-user::*bolt*) (torv::inq_shared_data cl-user::*plate*))"
                 " (ulx::hx-inq-obj-contents-sysid (ulx::hx-pathname-to-obj \"/asm/bolt\"))"
                 " (ulx::hx-inq-obj-contents-sysid (ulx::hx-pathname-to-obj \"/asm/bolt_1\"))"
                 " (string= (ulx::hx-inq-obj-sysid (ulx::hx-pathname-to-obj \"/asm/plate\"))"
                 "          (ulx::hx-inq-sysid cl-user::*plate*)))")
                .find("(\"bolt_1\" 3 T T NIL"),
            0u);
  // Children by place: the last one, none past it, no negative place.
  EXPECT_EQ(eval("(list (torv::inquire_name (torv::inq_child cl-user::*asm* 2)) (torv::inq_child cl-user::*asm* 3)"
                 " (torv::inq_child cl-user::*asm* (expt 2 70))"
                 " (handler-case (torv::inq_child cl-user::*asm* -1) (error () :refused)))"),
            "(\"plate\" NIL NIL :REFUSED)");
  // An instance and its original have the same contents sysid.
  EXPECT_EQ(eval("(let ((a (ulx::hx-inq-obj-contents-sysid (ulx::hx-pathname-to-obj \"/asm/bolt\")))"
                 "      (b (ulx::hx-inq-obj-contents-sysid (ulx::hx-pathname-to-obj \"/asm/bolt_1\"))))"
                 "  (string= a b))"),
            "T");
  // Path names, parents, children and the browser's text view.
  EXPECT_EQ(eval("(let ((s (ulx::hx-pathname-to-obj \"/asm/plate\")))"
                 "  (list (ulx::hx-inq-obj-pathname s) (ulx::hx-inq-obj-basename s)"
                 "        (ulx::hx-inq-obj-pathname (ulx::hx-inq-parent-obj s))"
                 "        (mapcar #'ulx::hx-inq-obj-basename (ulx::hx-inq-obj-children (ulx::hx-inq-parent-obj s)))"
                 "        (ulx::hx-pathname-to-obj \"/asm/none\") (torv::sel_item-type s)))"),
            "(\"/asm/plate\" \"plate\" \"/asm\" (\"bolt\" \"bolt_1\" \"plate\") NIL :PART)");
  // Parts below an item, at any depth only when asked.
  EXPECT_EQ(eval("(list (mapcar #'ulx::hx-inq-obj-pathname (torv::select_by_grouping torv::root-parcel-sel-item torv::s_part :recursive t))"
                 " (torv::select_by_grouping torv::root-parcel-sel-item torv::s_part))"),
            "((\"/asm/bolt\" \"/asm/bolt_1\" \"/asm/plate\") NIL)");
  // Each level of the tree is indented by two more spaces, with the parcel's kind in brackets.
  EXPECT_EQ(eval("(formvane::model-tree-text)"),
            "\"/\n  asm [assembly]\n    bolt [part]\n    bolt_1 [part]\n    plate [part]\n\"");
  // Errors of the model reach Lisp as errors, with the model unchanged.
  HX_EVAL_RESULT taken = hx_eval_text("(torv::assign_name cl-user::*plate* \"bolt\")");
  // "bolt" is already the name of a child of asm, so the rename fails.
  EXPECT_FALSE(taken.ok);
  EXPECT_NE(taken.error.find("already used"), std::string::npos) << taken.error;
}

// The assembly is turned a quarter about z and shifted by (10 0 0), and bolt_1 is shifted by (1 2
// 3).
TEST_F(HostLisp, SelectionItemPlacementsAgreeWithParcelPlacements) {
  eval(kSmallModel);
  // bolt_1 is a parcel, so the item and the parcel conversion should name the same entity.
  eval("(formvane::check-sel-item (ulx::hx-pathname-to-obj \"/asm/bolt_1\"))");
  const ENTITY* bolt2 = g_seen.item;
  // The NPARCEL conversion of the Lisp item gives the same entity as the SEL_ITEM.
  EXPECT_EQ(g_seen.parcel, bolt2);
  EXPECT_EQ(g_seen.path_length, 3u);
  // (1 0 0) + (1 2 3) = (2 2 3); a quarter turn about z: (-2 2 3); then + (10 0 0).
  EXPECT_NEAR(dist(g_seen.image, POSITION3(8, 2, 3)), 0.0, 1e-12);
  // Placed without bolt_1's own shift, only by the assembly's transform.
  EXPECT_NEAR(dist(g_seen.image_no_last, POSITION3(10, 1, 0)), 0.0, 1e-12);
  // The parcel's own placement read back through Lisp is what was set.
  EXPECT_EQ(eval("(let ((m (torv::inq_tm cl-user::*bolt2*))) (list (g5::transformation-3d-t0 m) (g5::transformation-3d-t2 m)))"),
            "(1.0d0 3.0d0)");
  // A feature item is placed with its part.
  eval("(formvane::check-sel-item (torv::make-sel_item :path (torv::sel_item-path (ulx::hx-pathname-to-obj \"/asm/bolt_1\"))"
       " :type torv::s_feature :item (g5::make-thin-universal-feature-instance cl-user::*bolt2* :feature-type :x)))");
  // The item is now the feature, not the parcel, but its placement is that of bolt_1's path, (8 2
  // 3) as before.
  EXPECT_NE(g_seen.item, bolt2);
  EXPECT_NEAR(dist(g_seen.image, POSITION3(8, 2, 3)), 0.0, 1e-12);
}

// After the checkpoint the model gets a new instance at the root. Bolt is deleted, the plate is
// renamed, coloured and given an accuracy, and a state of the state manager is noted as *mark*.
TEST_F(HostLisp, CheckpointReturnKeepsHandlesAndDropsNewObjects) {
  eval(kSmallModel);
  eval("(progn (defparameter cl-user::*cp* (ulx::hx-set-model-checkpoint))"
       " (defparameter cl-user::*new* (torv::create_instance cl-user::*plate*))"
       " (torv::insert_child cl-user::*root* -1 cl-user::*new* t)"
       " (torv::delete_3d (ulx::hx-pathname-to-obj \"/asm/bolt\"))"
       " (torv::assign_name cl-user::*plate* \"moved\")"
       " (torv::set-part-color (list cl-user::*plate*) #xff0000 :contents)"
       " (torv::prim-set-part-accuracy (list cl-user::*plate*) :deviation 0.5d0 :angular-error 0.1d0 :regenerate t)"
       " (defparameter cl-user::*mark* (qrm::note-state g5::*g5-state-manager*)) t)");
  // #xff0000 reads back as pure red, (1 0 0). The accuracy returns deviation and angular error as
  // two values. Below, -16711936 is the packed #xff00ff00 taken as a signed 32-bit value: high
  // alpha, and green reads back as (0 1 0).
  EXPECT_EQ(eval("(list (torv::inq-part-color cl-user::*plate*) (multiple-value-list (torv::prim-get-part-accuracy (list cl-user::*plate*))))"),
            "((1.0d0 0.0d0 0.0d0) (0.5d0 0.1d0))");
  // Colours as the module hands them: packed (alpha ignored, negative when
  // alpha is high), as a point of red, green and blue, or refused.
  EXPECT_EQ(eval("(list (progn (torv::set-part-color cl-user::*bolt* -16711936) (torv::inq-part-color cl-user::*bolt2*))"
                 " (progn (torv::set-part-color (list cl-user::*bolt*) (frame2::make-gpnt3d :x 0 :y 0 :z 1) :contents)"
                 "        (torv::inq-part-color cl-user::*bolt*))"
                 " (handler-case (torv::set-part-color cl-user::*bolt* '(2 0 0)) (error () :refused)))"),
            "((0.0d0 1.0d0 0.0d0) (0.0d0 0.0d0 1.0d0) :REFUSED)");
  // Returns the model to the checkpoint taken before the changes above.
  eval("(ulx::hx-return-to-model-checkpoint cl-user::*cp*)");
  // After the return, bolt is again the first child with the same handle, and the plate has its
  // old name and no colour. The new instance no longer exists, and the root has only asm.
  EXPECT_EQ(eval("(list (eq (torv::inq_child cl-user::*asm* 0) cl-user::*bolt*)"
                 " (torv::inquire_name cl-user::*plate*) (torv::inq-part-color cl-user::*plate*)"
                 " (torv::exists-p cl-user::*new*) (torv::inq_num_children cl-user::*root*)"
                 " (eq (torv::sel_item-item (ulx::hx-pathname-to-obj \"/asm/plate\")) cl-user::*plate*))"),
            "(T \"plate\" NIL NIL 1 T)");
  // The new object's handle survives the return, but using it is a Lisp error.
  HX_EVAL_RESULT stale = hx_eval_text("(torv::inquire_name cl-user::*new*)");
  EXPECT_FALSE(stale.ok) << "a handle of an object made after the checkpoint is refused";
  // The noted state belongs to the dropped future, so recovering it fails.
  HX_EVAL_RESULT future = hx_eval_text("(qrm::recover-state cl-user::*mark* g5::*g5-state-manager*)");
  EXPECT_FALSE(future.ok) << "the state noted after the checkpoint was dropped";
  // rm-future answers T for the checkpoint that was returned to.
  EXPECT_EQ(eval("(qrm::rm-future g5::*g5-state-manager* cl-user::*cp*)"), "T");
}

// Contents come back as a keyword and value list. Features filed on shared data are seen from
// every instance of it.
TEST_F(HostLisp, FeatureContentsPairUpWithReversedKeys) {
  eval(kSmallModel);
  // The mesh feature is filed on bolt's shared contents. A second feature of type :other is placed
  // on the bolt instance itself.
  eval("(progn (defparameter cl-user::*f* (g5::make-thin-universal-feature-instance"
       "  (torv::inq_shared_data cl-user::*bolt*) :on-split :detach :filing :hx-file"
       "  :feature-type :mesh :facet-count 12 :merge nil :name \"m\"))"
       " (torv::assign_name cl-user::*f* \"Mesh Import\")"
       " (g5::make-thin-universal-feature-instance cl-user::*bolt* :feature-type :other) t)");
  // A property sheet passes its row keys reversed and pairs by position.
  EXPECT_EQ(eval("(g5::get-universal-feature-contents cl-user::*f* :name :merge :facet-count :absent)"),
            "(:ABSENT NIL :FACET-COUNT 12 :MERGE NIL :NAME \"m\")");
  // With no keys, every entry comes back, starting with :FEATURE-TYPE. The key asked for last is
  // first in the answer, and an absent key pairs with NIL.
  EXPECT_EQ(eval("(g5::get-universal-feature-contents cl-user::*f*)"),
            "(:FEATURE-TYPE :MESH :FACET-COUNT 12 :MERGE NIL :NAME \"m\")");
  // Filed with the contents: found through every instance; not on the instance itself.
  EXPECT_EQ(eval("(list (length (g5::search-universal-feature (torv::inq_shared_data cl-user::*bolt2*) :feature-type :facet-count))"
                 " (length (g5::search-universal-feature cl-user::*bolt* :feature-type :facet-count))"
                 " (length (g5::search-universal-feature cl-user::*bolt* :feature-type)))"),
            "(1 0 1)");
  // The printed string escapes the feature name's quotes. The feature filed on bolt's contents
  // also shows under bolt_1.
  EXPECT_NE(eval("(formvane::model-tree-text)").find("    bolt_1 [part]\n      \\\"Mesh Import\\\" [feature]"),
            std::string::npos);
  // The structure browser's feature node and its popup entry.
  eval("(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser* :label \"Show\""
       " :is-entry-visible (lambda (node name) (declare (ignore name)) (char= #\\\" (char (g-browser::browsernode-objpath node) 0)))"
       " :menu-action (lambda (node name) (list name (g-browser::browsernode-objpath node)))"
       " :place-at-top t)");
  // Only nodes named FEATURE are kept. The popup entry is visible for them because their object
  // path starts with a double quote. Both bolts have the feature node, since it is filed on their
  // shared contents.
  EXPECT_EQ(eval("(mapcar (lambda (n) (list (g-browser::browsernode-objpath n) (g-browser::popup-labels n)))"
                 " (remove \"FEATURE\" (g-browser::browser-nodes) :key #'g-browser::browsernode-name :test-not #'string=))"),
            "((\"\\\"/asm/bolt\\\" :FEATURE \\\"Mesh Import\\\"\" (\"Show\"))"
            " (\"\\\"/asm/bolt_1\\\" :FEATURE \\\"Mesh Import\\\"\" (\"Show\")))");
  // Running the entry by label on the plate's node calls its menu action with the node's name PART
  // and its path.
  EXPECT_EQ(eval("(g-browser::run-popup-entry (g-browser::find-node \"/asm/plate\") \"Show\")"),
            "(\"PART\" \"/asm/plate\")");
}

// Each case of damage is written straight into the store file under g_home.
TEST_F(HostLisp, PersistentDataIsStoredAtomicallyAndSurvivesDamage) {
  const std::string file = g_home + "/persistent-data.lsp";
  // The store is removed first, so the first read finds no file.
  fs::remove(file);
  // A missing store reads as NIL rather than an error.
  EXPECT_EQ(eval("(ulx::hx-get-persistent-data \"ZORVEX\" \"ZVX_SETTINGS\" :subkey :values)"), "NIL");
  // Two writes go to the same key and subkey with a write to another key between them.
  eval("(ulx::hx-set-persistent-data \"ZORVEX\" \"ZVX_SETTINGS\" '(:merge t :face_limit 157000 :p 0.001d0) :subkey :values)");
  eval("(ulx::hx-set-persistent-data \"OTHER\" \"K\" \"text\")");
  // A second write to the same key and subkey replaces the whole value, so :face_limit and :p are
  // gone.
  eval("(ulx::hx-set-persistent-data \"ZORVEX\" \"ZVX_SETTINGS\" '(:merge nil) :subkey :values)");
  EXPECT_EQ(eval("(list (ulx::hx-get-persistent-data \"ZORVEX\" \"ZVX_SETTINGS\" :subkey :values)"
                 " (ulx::hx-get-persistent-data \"OTHER\" \"K\") (ulx::hx-get-persistent-data \"OTHER\" \"K\" :subkey :x))"),
            "((:MERGE NIL) \"text\" NIL)");
  // No temporary file stays beside the store (and its lock file).
  std::set<std::string> files;
  // Collects every file left in the home directory after the writes.
  for (const auto& e : fs::directory_iterator(g_home)) files.insert(e.path().filename().string());
  // Only the store and its lock file may remain, so any temporary file used for the write is gone.
  EXPECT_EQ(files, (std::set<std::string>{"persistent-data.lsp", "persistent-data.lsp.lock"}));

  // Session values are kept apart and not written.
  eval("(ulx::hx-set-persistent-data \"DIALOG\" \"LOAD\" '(:lightweight nil) :scope :session)");
  // A session value is not seen by a persistent read of the same key.
  EXPECT_EQ(eval("(list (ulx::hx-get-persistent-data \"DIALOG\" \"LOAD\" :scope :session) (ulx::hx-get-persistent-data \"DIALOG\" \"LOAD\"))"),
            "((:LIGHTWEIGHT NIL) NIL)");
  // A value with no readable printed form is refused with an error.
  EXPECT_FALSE(hx_eval_text("(ulx::hx-set-persistent-data \"A\" \"B\" (make-hash-table))").ok)
      << "a value without readable form is refused";

  // Damaged stores: reported, read as empty, never evaluated, kept aside when rewritten.
  const char* damaged[] = {"((\"A\" \"B\" nil 1)", "#.(progn (setq cl-user::*evaluated* t) nil)",
                           "(1 2 3)", "((\"A\" \"B\" nil 1)) junk", "((\"A\" \"B\" nil nosuchpackage::x))"};
  // Unbalanced text, a read-time eval, a list that is not of entries, trailing junk, and an
  // unknown package. Each must read as NIL and put a "damaged" line in the journal.
  for (const char* text : damaged) {
    std::ofstream(file) << text;
    hx_journal_clear();
    EXPECT_EQ(eval("(ulx::hx-get-persistent-data \"A\" \"B\")"), "NIL") << text;
    ASSERT_FALSE(hx_journal().empty()) << text;
    EXPECT_NE(hx_journal().back().find("damaged"), std::string::npos) << text;
  }
  // The #. form was never evaluated, so the variable it sets stays unbound.
  EXPECT_EQ(eval("(boundp 'cl-user::*evaluated*)"), "NIL");
  // Writing over a damaged store keeps the damaged file aside as persistent-data.lsp.damaged.
  eval("(ulx::hx-set-persistent-data \"A\" \"B\" 2)");
  EXPECT_EQ(eval("(ulx::hx-get-persistent-data \"A\" \"B\")"), "2");
  EXPECT_TRUE(fs::exists(file + ".damaged"));
}

TEST_F(HostLisp, TemporaryFilesArePrivateAndUnique) {
  // The printed value is a Lisp string, so its surrounding double quotes are cut off.
  std::string dir = eval("(frame2::inquire-temporary-directory)");
  dir = dir.substr(1, dir.size() - 2);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Only the owner may read, write or enter the directory.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Two calls give different names that both exist as files in the temporary directory and keep
  // the .stl extension.
  EXPECT_EQ(eval("(let ((a (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension \".stl\"))"
                 "      (b (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension \".stl\")))"
                 "  (list (string= a b) (and (probe-file a) (probe-file b) t) (subseq a (- (length a) 4))"
                 "        (string= (frame2::inquire-temporary-directory) a :end2 (length (frame2::inquire-temporary-directory)))))"),
            "(NIL T \".stl\" T)");
  // A folder that does not exist is a Lisp error.
  EXPECT_FALSE(hx_eval_text("(frame2::inquire-unique-filename \"/nonexistent-folder/\")").ok);
}

TEST_F(HostLisp, ServicesJournalWhatTheUserSees) {
  // The journal is cleared so that it holds only the lines of this form.
  hx_journal_clear();
  eval("(progn (frame2-ui::display \"line\") (frame2-ui::display :show) (ulx::hx-display-error \"bad ~A\" 1)"
       " (ulx::hx-display-url \"file:///x.html#a\")"
       " (ulx::hx-subscribe-event 'event::*changed-parcel-tree-event* (lambda () (frame2-ui::display \"heard\")))"
       " (event::process-event 'event::*changed-parcel-tree-event*))");
  // One line for each service call, in order. The subscriber's display follows the event line,
  // because processing the event calls the subscriber.
  const std::vector<std::string> expected{"DISPLAY: line", "DISPLAY-SHOW: ", "MESSAGE: bad 1", "URL: file:///x.html#a",
                                          "EVENT: *CHANGED-PARCEL-TREE-EVENT*", "DISPLAY: heard"};
  EXPECT_EQ(hx_journal(), expected);
  // Split keeps a trailing empty part and takes a string or a character as the separator.
  EXPECT_EQ(eval("(list (ulx::hx-string-split \"a#b#\" \"#\") (ulx::hx-string-split \"Home.html\" #\\#)"
                 " (ulx::hx-num-to-string 3) (ulx::hx-num-to-string 0.25d0) (ulx::hx-num-to-string 2.0)"
                 " (ulx::hx-write-to-string \"s\") (ulx::hx-sys-to-user-units :length 2.5d0)"
                 " (format nil \"~(~A~)\" (first (ulx::hx-inq-length-units))))"),
            "((\"a\" \"b\" \"\") (\"Home.html\") \"3\" \"0.25\" \"2.0\" \"\\\"s\\\"\" 2.5d0 \"mm\")");
  // Reading refuses the #. read-time eval instead of running it.
  EXPECT_FALSE(hx_eval_text("(ulx::hx-read-from-string \"#.(setq cl-user::*evaluated* t)\")").ok);
  // A progress bar counts fractions of ticks without losing any.
  EXPECT_EQ(eval("(let ((b (frame2::create-progress-bar)))"
                 " (frame2::set-max-progress-ticks b 205)"
                 " (dotimes (i 3) (frame2::add-progress-ticks b 100/3))"
                 " (prog1 (multiple-value-list (frame2::inquire-progress-ticks b)) (frame2::finalize-progress-bar b)))"),
            "(100 205)");
}

}  // namespace
