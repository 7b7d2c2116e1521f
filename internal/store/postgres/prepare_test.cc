/*
 * Exercises the checks and changes behind preparation and reset against real databases, reached
 * through Preparation rather than by calling the functions of prepare.h. A test creates login
 * roles and usually a database of its own, opens stores under those logins and runs Preparation's
 * operations on them. A superuser connection sets up or spoils the state beforehand and reads the
 * catalog afterwards. Refusals are thus tested twice over: by the error returned and, where
 * something could have been changed, by what the database still holds. Checks run before the
 * matching change, so that a check which wrote something would show.
 */
#include "internal/store/postgres/prepare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/pgschema_test_support.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/postgres/store.h"

namespace kalvento::store::postgres {
namespace {

// The text with every "{key}" replaced.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
  // Keys are replaced one after another, so a value put in for an early key is searched again for
  // the later ones. Values go in as they are, without SQL quoting: "OWNER TO {rt}" with rt = "x"
  // becomes "OWNER TO x". A mark without a key in the list stays in the text.
  for (const auto& [key, value] : vars) {
    const std::string mark = "{" + key + "}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      // Going on behind the inserted value keeps a value that contains its own mark from being
      // replaced for ever.
      at += value.size();
    }
  }
  return text;
}

// Comparing this text with "success" makes a failed expectation print the error's message instead
// of a bare false.
std::string Text(const errs::Result<void>& r) { return r ? "success" : r.error().Message(); }
std::string Text(const errs::Result<std::string>& r) { return r ? "success" : r.error().Message(); }

// An owner login inherits, as the database owner's rights over the public
// schema come through membership in pg_database_owner.
constexpr std::string_view kOwnerLogin = "LOGIN INHERIT";

// Fixture for both layouts: an owner login that prepares for a separate runtime role, and, in
// tests that build their own role, a single login that does both.
class PrepareTest : public PgSchemaTest {
 protected:
  // An owner login with a database of its own and a runtime role.
  struct TwoLogins {
    std::string owner, runtime, db;
  };
  // The tag keeps the names of one test apart: tag "c0" asks for the roles "c0o" and "c0r" and the
  // database "c0d". Loops that call this several times therefore number their tags.
  TwoLogins NewTwoLogins(const std::string& tag,
                         std::string_view runtime_attributes = "LOGIN NOINHERIT") {
    TwoLogins t;
    t.owner = NewRole(tag + "o", kOwnerLogin);
    t.runtime = NewRole(tag + "r", runtime_attributes);
    // Owning the database is what gives the owner login its rights over the public schema, so the
    // role has to exist before the database is created.
    t.db = NewDatabase(tag + "d", t.owner);
    return t;
  }
  // The set-up flow opens the owner's store as a self runtime would.
  std::shared_ptr<Store> OwnerStore(const TwoLogins& t) {
    return OpenStore(Config(t.owner, t.db), {WithOwnerRuntime()});
  }
  // Opened without WithOwnerRuntime, so this store is no self runtime, and the self and reset
  // operations refuse it.
  std::shared_ptr<Store> RuntimeStore(const TwoLogins& t) {
    return OpenStore(Config(t.runtime, t.db));
  }
  // Returns the names even when opening or preparing failed. The ASSERT macros need a function
  // returning void, so a failure is recorded here and the caller goes on.
  TwoLogins Prepared(const std::string& tag) {
    TwoLogins t = NewTwoLogins(tag);
    auto owner = OwnerStore(t);
    if (owner) {
      auto prepared = Preparation(*owner).PrepareRuntime(bg, t.runtime);
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(prepared) << prepared.error().Message();
    }
    return t;
  }
  // Whether the database's public schema holds a ledger.
  bool HasLedger(const std::string& db) {
    // to_regclass gives NULL for a missing relation instead of an error, and that arrives here as
    // the text "<null>".
    return SuperScalar("SELECT to_regclass('public.schema_migrations')::text", db) != "<null>";
  }
  // Serves as a fingerprint of the ledger: a repeated preparation that added an entry or rewrote
  // one with a new time would change this text.
  std::string AppliedAt(const std::string& db) {
    return SuperScalar("SELECT string_agg(applied_at::text, ',') FROM public.schema_migrations",
                       db);
  }
};

TEST_F(PrepareTest, TwoLoginLayoutIsPreparedOnceAndThenSatisfiesTheContract) {
  const TwoLogins t = NewTwoLogins("a");
  auto owner = OwnerStore(t);
  auto runtime = RuntimeStore(t);
  ASSERT_TRUE(owner && runtime);

  EXPECT_EQ(Preparation(*runtime).CurrentSchema(bg).value_or("?"), "public");
  // The schema is still empty, so the runtime's contract cannot hold yet, although its current
  // schema already resolves to public.
  auto early = Preparation(*runtime).VerifyRuntime(bg);
  EXPECT_TRUE(!early && errs::Is(early.error(), kErrRuntimeContract)) << Text(early);
  // On an empty schema the check succeeds with the name of the schema that would be prepared. The
  // missing ledger afterwards proves that it only looked.
  auto fresh = Preparation(*owner).VerifyPreparation(bg, t.runtime);
  EXPECT_EQ(fresh.value_or(Text(fresh)), "public");
  EXPECT_FALSE(HasLedger(t.db));

  // Two set-up requests at once: one prepares, the other finds it prepared.
  std::vector<errs::Result<std::string>> outcomes(2);
  {
    // The jthreads join when this vector leaves the inner scope, so both outcomes are complete
    // before they are read below.
    std::vector<std::jthread> threads;
    for (auto& outcome : outcomes) {
      // The loop variable is a reference to an element of outcomes, so each thread writes a slot
      // of its own. The vector must not be resized while they run.
      threads.emplace_back([&] { outcome = Preparation(*owner).PrepareRuntime(bg, t.runtime); });
    }
  }
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.value_or(Text(outcome)), "public");

  EXPECT_EQ(Text(Preparation(*runtime).VerifyRuntime(bg)), "success");
  // The owner itself may also run the server on its schema.
  EXPECT_EQ(Text(Preparation(*owner).VerifyRuntime(bg)), "success");
  EXPECT_EQ(Text(Preparation(*owner).VerifySelfPreparation(bg)), "success");

  // Taken after both concurrent requests have ended; the third preparation and the check that
  // follow must succeed without touching the ledger.
  const std::string applied = AppliedAt(t.db);
  auto again = Preparation(*owner).PrepareRuntime(bg, t.runtime);
  EXPECT_EQ(again.value_or(Text(again)), "public");
  auto verified = Preparation(*owner).VerifyPreparation(bg, t.runtime);
  EXPECT_EQ(verified.value_or(Text(verified)), "public");
  EXPECT_EQ(AppliedAt(t.db), applied);
}

// Every case breaks one condition of an otherwise fitting layout, through the role's attributes,
// the state of the database or the name asked for.
TEST_F(PrepareTest, PreparationRefusesAnUnfitRuntimeRoleOrSchema) {
  struct Case {
    const char* name;
    const char* runtime_attributes;
    const char* setup;  // run by the superuser on the database first
    const char* role;   // asked for instead of the runtime role
  };
  // An empty setup runs nothing, and an empty role stands for the runtime role just created. The
  // attributes matter in the first three cases; the others use the fitting "LOGIN NOINHERIT" so
  // that only their own fault can cause the refusal.
  const Case cases[] = {
      {"INHERIT", "LOGIN INHERIT", "", ""},
      {"cannot log in", "NOLOGIN NOINHERIT", "", ""},
      {"administrative", "LOGIN NOINHERIT CREATEDB", "", ""},
      {"without CONNECT", "LOGIN NOINHERIT", "REVOKE CONNECT ON DATABASE {db} FROM PUBLIC", ""},
      {"without USAGE", "LOGIN NOINHERIT", "REVOKE USAGE ON SCHEMA public FROM PUBLIC", ""},
      {"owns a table in the schema", "LOGIN NOINHERIT",
       "CREATE TABLE public.mine (x int); ALTER TABLE public.mine OWNER TO {rt}", ""},
      {"everyone may create in some schema", "LOGIN NOINHERIT",
       "CREATE SCHEMA open; GRANT CREATE ON SCHEMA open TO PUBLIC", ""},
      {"schema holds another object", "LOGIN NOINHERIT",
       "CREATE TABLE public.stray (x int); ALTER TABLE public.stray OWNER TO {owner}", ""},
      {"no such role", "LOGIN NOINHERIT", "", "kvt_nobody_here"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoLogins t = NewTwoLogins("c" + std::to_string(n++), c.runtime_attributes);
    if (*c.setup != '\0') {
      // Runs as superuser before the owner's store is opened, because some faults, such as a table
      // owned by the runtime role, are not the owner login's to create.
      SuperExec(Fill(c.setup, {{"db", t.db}, {"rt", t.runtime}, {"owner", t.owner}}), t.db);
    }
    auto owner = OwnerStore(t);
    ASSERT_TRUE(owner);
    const std::string role = *c.role != '\0' ? c.role : t.runtime;
    auto verified = Preparation(*owner).VerifyPreparation(bg, role);
    EXPECT_TRUE(!verified && errs::Is(verified.error(), kErrRuntimeContract)) << Text(verified);
    // The change has to refuse what the check refused, even when called directly, and must leave
    // no ledger behind.
    auto prepared = Preparation(*owner).PrepareRuntime(bg, role);
    EXPECT_TRUE(!prepared && errs::Is(prepared.error(), kErrRuntimeContract)) << Text(prepared);
    EXPECT_FALSE(HasLedger(t.db));
  }
}

// Starts from a valid preparation and changes one thing, to show that the contract is exact: a
// privilege too many is refused just like one too few, and so is a schema that departs from the
// baseline.
TEST_F(PrepareTest, ContractRefusesWrongPrivilegesOrAChangedSchema) {
  struct Case {
    const char* name;
    const char* change;  // run by the superuser on the prepared database
  };
  // The grant on a single column is a case of its own because PostgreSQL records column privileges
  // apart from those of the table, so looking at table privileges alone would miss it.
  const Case cases[] = {
      {"TRUNCATE on documents", "GRANT TRUNCATE ON public.documents TO {rt}"},
      {"UPDATE on journal", "GRANT UPDATE ON public.journal TO {rt}"},
      {"UPDATE of one journal column", "GRANT UPDATE (ref_token) ON public.journal TO {rt}"},
      {"REFERENCES on document_index", "GRANT REFERENCES ON public.document_index TO {rt}"},
      {"TRIGGER on documents", "GRANT TRIGGER ON public.documents TO {rt}"},
      {"no DELETE on document_index", "REVOKE DELETE ON public.document_index FROM {rt}"},
      {"no SELECT on the ledger", "REVOKE SELECT ON public.schema_migrations FROM {rt}"},
      {"no USAGE on the schema", "REVOKE USAGE ON SCHEMA public FROM PUBLIC, {rt}"},
      {"CREATE on the schema", "GRANT CREATE ON SCHEMA public TO {rt}"},
      {"the role became administrative", "ALTER ROLE {rt} CREATEDB"},
      {"a trigger dropped", "DROP TRIGGER journal_append_only ON public.journal"},
      {"a column changed", "ALTER TABLE public.documents ALTER COLUMN id TYPE varchar(64)"},
      {"the ledger edited", "UPDATE public.schema_migrations SET checksum = 'x'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database and pair of roles for each change, so that one case's damage cannot make
    // the next one pass.
    const TwoLogins t = Prepared("p" + std::to_string(n++));
    SuperExec(Fill(c.change, {{"rt", t.runtime}}), t.db);
    auto runtime = RuntimeStore(t);
    auto owner = OwnerStore(t);
    ASSERT_TRUE(runtime && owner);
    auto verified = Preparation(*runtime).VerifyRuntime(bg);
    EXPECT_TRUE(!verified && errs::Is(verified.error(), kErrRuntimeContract)) << Text(verified);
    // The owner sees the same fault from its side. The schema is no longer empty, so it must count
    // as validly prepared or be refused; it is not prepared over.
    auto checked = Preparation(*owner).VerifyPreparation(bg, t.runtime);
    EXPECT_TRUE(!checked && errs::Is(checked.error(), kErrRuntimeContract)) << Text(checked);
  }
}

TEST_F(PrepareTest, RuntimeWithoutUsageHasNoCurrentSchema) {
  const TwoLogins t = Prepared("u");
  // Both grants have to go: USAGE held through PUBLIC or by the role itself would be enough to
  // keep the schema visible. Without it PostgreSQL skips the schema when it resolves the search
  // path, leaving no current schema.
  SuperExec(Fill("REVOKE USAGE ON SCHEMA public FROM PUBLIC, {rt}", {{"rt", t.runtime}}), t.db);
  auto runtime = RuntimeStore(t);
  ASSERT_TRUE(runtime);
  auto schema = Preparation(*runtime).CurrentSchema(bg);
  EXPECT_TRUE(!schema && schema.error() == kErrRuntimeContract) << Text(schema);
}

// These refusals depend on how the store was opened or bound, not on the database, and must come
// before any access to it. Reset operations answer with kErrExplicitReset, the others with
// kErrRuntimeContract.
TEST_F(PrepareTest, OperationsRefuseTransactionViewsAndApplicationRolesFirst) {
  const std::string role = NewRole("g");
  // The four stores combine the two options: neither, an application role, both, and owner runtime
  // alone. Only the last is fit for the self operations, so it is the one used for the transaction
  // view.
  auto plain = OpenStore(Config(role));
  auto with_role = OpenStore(Config(role), {WithAppRole("someone")});
  auto self_with_role = OpenStore(Config(role), {WithOwnerRuntime(), WithAppRole("someone")});
  auto self = OpenStore(Config(role), {WithOwnerRuntime()});
  ASSERT_TRUE(plain && with_role && self_with_role && self);

  using Op = std::function<errs::Error(Store&)>;
  // Brings results of different value types down to a plain error, with an empty error for
  // success. An operation that wrongly succeeds then differs from the wanted error.
  auto err = [](auto r) { return r ? errs::Error() : r.error(); };
  // The operations are grouped by what they demand of a store. The lambdas hold bg and role by
  // reference and must not outlive this test.
  const std::pair<const char*, Op> contract_ops[] = {
      {"VerifyRuntime", [&](Store& s) { return err(Preparation(s).VerifyRuntime(bg)); }},
      {"VerifyPreparation",
       [&](Store& s) { return err(Preparation(s).VerifyPreparation(bg, role)); }},
      {"PrepareRuntime", [&](Store& s) { return err(Preparation(s).PrepareRuntime(bg, role)); }},
  };
  const std::pair<const char*, Op> self_ops[] = {
      {"VerifySelfPreparation",
       [&](Store& s) { return err(Preparation(s).VerifySelfPreparation(bg)); }},
      {"PrepareSelfRuntime", [&](Store& s) { return err(Preparation(s).PrepareSelfRuntime(bg)); }},
  };
  const std::pair<const char*, Op> reset_ops[] = {
      {"VerifyResetPreparation",
       [&](Store& s) { return err(Preparation(s).VerifyResetPreparation(bg)); }},
      {"ResetAndPrepareSelfRuntime",
       [&](Store& s) { return err(Preparation(s).ResetAndPrepareSelfRuntime(bg)); }},
  };

  struct Case {
    const char* name;
    Store* store;
    // A view of one of the arrays above, which have to stay alive while the cases run.
    std::span<const std::pair<const char*, Op>> ops;
    errs::Error want;
  };
  // The stores are closed first: anything that reached the database or the
  // ownership state would fail otherwise.
  const Case cases[] = {
      {"application role", with_role.get(), contract_ops, kErrRuntimeContract},
      {"application role", self_with_role.get(), self_ops, kErrRuntimeContract},
      {"not a self runtime", plain.get(), self_ops, kErrRuntimeContract},
      {"application role", self_with_role.get(), reset_ops, kErrExplicitReset},
      {"not a self runtime", plain.get(), reset_ops, kErrExplicitReset},
  };
  // The self store is left open, since the transaction below still needs it.
  for (auto* s : {plain.get(), with_role.get(), self_with_role.get()}) ASSERT_TRUE(s->Close());
  for (const Case& c : cases) {
    for (const auto& [op_name, op] : c.ops) {
      SCOPED_TRACE(std::string(c.name) + ": " + op_name);
      errs::Error got = op(*c.store);
      EXPECT_EQ(got, c.want) << got.Message();
    }
  }

  // Inside InTx the function receives a store bound to the transaction. Preparation must refuse
  // such a view even though the store it came from would be accepted.
  auto in_tx = self->InTx(bg, [&](store::Store& bound) -> errs::Result<void> {
    // The cast to a reference throws if the bound store were of another type, so a mismatch cannot
    // pass unnoticed.
    auto& view = dynamic_cast<Store&>(bound);
    using Ops = std::span<const std::pair<const char*, Op>>;
    for (Ops ops : {Ops(contract_ops), Ops(self_ops)}) {
      for (const auto& [op_name, op] : ops) {
        SCOPED_TRACE(std::string("transaction view: ") + op_name);
        EXPECT_EQ(op(view), kErrRuntimeContract);
      }
    }
    for (const auto& [op_name, op] : reset_ops) {
      SCOPED_TRACE(std::string("transaction view: ") + op_name);
      EXPECT_EQ(op(view), kErrExplicitReset);
    }
    // Success is returned whatever the expectations found, so a failed in_tx points to the
    // transaction itself and not to a refusal.
    return {};
  });
  EXPECT_TRUE(in_tx) << in_tx.error().Message();
}

// One login owns the database, prepares it and runs on it. The owner may hold the baseline
// objects, but no others in the schema.
TEST_F(PrepareTest, SelfRuntimeIsPreparedOnceAndMustOwnExactlyTheBaseline) {
  const std::string self = NewRole("self", kOwnerLogin);
  const std::string db = NewDatabase("self", self);
  auto store = OpenStore(Config(self, db), {WithOwnerRuntime()});
  ASSERT_TRUE(store);

  auto early = Preparation(*store).VerifyRuntime(bg);
  EXPECT_TRUE(!early && early.error() == kErrRuntimeContract) << Text(early);
  EXPECT_EQ(Text(Preparation(*store).VerifySelfPreparation(bg)), "success");
  EXPECT_FALSE(HasLedger(db));

  // Preparing turns the refusal of VerifyRuntime above into success. The second call further down
  // finds the baseline in place and must leave the ledger's times alone.
  EXPECT_EQ(Text(Preparation(*store).PrepareSelfRuntime(bg)), "success");
  EXPECT_EQ(Text(Preparation(*store).VerifyRuntime(bg)), "success");
  EXPECT_EQ(Text(Preparation(*store).VerifySelfPreparation(bg)), "success");
  const std::string applied = AppliedAt(db);
  EXPECT_EQ(Text(Preparation(*store).PrepareSelfRuntime(bg)), "success");
  EXPECT_EQ(AppliedAt(db), applied);

  auto conn = Connect(Config(self, db));
  ASSERT_TRUE(conn);
  // Created by the login itself, so ownership is not at fault: one object beyond the baseline is
  // enough. A function is used to show that not only tables count.
  ASSERT_TRUE(conn->Exec(bg, "CREATE FUNCTION extra() RETURNS int LANGUAGE sql AS 'SELECT 1'"));
  auto verified = Preparation(*store).VerifyRuntime(bg);
  EXPECT_TRUE(!verified && verified.error() == kErrRuntimeContract) << Text(verified);
  auto checked = Preparation(*store).VerifySelfPreparation(bg);
  EXPECT_TRUE(!checked && checked.error() == kErrRuntimeContract) << Text(checked);
}

// Tells two kinds of refusal apart: a schema with foreign contents breaks the runtime contract,
// whereas a login that cannot create in an empty schema, or has no current schema at all, is unfit
// for set-up.
TEST_F(PrepareTest, SelfPreparationRefusals) {
  struct Case {
    const char* name;
    bool owns_database;
    const char* search_path;
    const char* setup;  // run by the superuser on the database
    errs::Error want;
  };
  const Case cases[] = {
      {"schema holds another object", true, "",
       "CREATE TABLE public.stray (x int); ALTER TABLE public.stray OWNER TO {self}",
       kErrRuntimeContract},
      {"no CREATE on the empty schema", false, "", "", kErrSetupLogin},
      {"no current schema", true, "nowhere", "", kErrSetupLogin},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "s" + std::to_string(n++);
    const std::string self = NewRole(tag, kOwnerLogin);
    // When the login does not own the database, another new role does. The login then has no
    // membership in pg_database_owner, and so no right to create in public.
    const std::string db = NewDatabase(tag + "d", c.owns_database ? self : NewRole(tag + "o"));
    if (*c.setup != '\0') SuperExec(Fill(c.setup, {{"self", self}}), db);
    auto store = OpenStore(Config(self, db, c.search_path), {WithOwnerRuntime()});
    ASSERT_TRUE(store);
    // Both calls are evaluated, in this order, before the loop body first runs, so the check has
    // seen the database before the change was tried.
    for (auto result : {Preparation(*store).VerifySelfPreparation(bg),
                        Preparation(*store).PrepareSelfRuntime(bg)}) {
      EXPECT_TRUE(!result && result.error() == c.want) << Text(result);
    }
    EXPECT_FALSE(HasLedger(db));
  }
}

// Follows one reset from a database with foreign contents to a prepared one, comparing the whole
// state before and after.
TEST_F(PrepareTest, ResetWipesTheDatabaseAndPreparesItAfresh) {
  const std::string self = NewRole("self", kOwnerLogin);
  const std::string db = NewDatabase("self", self);
  // The objects are created as the login itself, because a reset refuses schemas and large objects
  // of another role. This connection stays open through the reset, which shows that an idle
  // session of the login does not count as an active runtime.
  auto conn = Connect(Config(self, db));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Exec(bg,
                         "CREATE SCHEMA extra; CREATE TABLE extra.t (x int);"
                         "CREATE TABLE public.junk (x int); SELECT lo_create(0)"));
  auto store = OpenStore(Config(self, db), {WithOwnerRuntime()});
  ASSERT_TRUE(store);
  // Gives four parts separated by blanks: the user schemas, the number of large objects, then the
  // junk table and the ledger, each "-" when missing. "extra,public 1 junk -" thus means two
  // schemas, one large object, the junk table and no ledger.
  const std::string state =
      "SELECT (SELECT string_agg(nspname, ',' ORDER BY nspname) FROM pg_namespace "
      "WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> 'information_schema') || ' ' || "
      "(SELECT count(*) FROM pg_largeobject_metadata) || ' ' || "
      "coalesce(to_regclass('public.junk')::text, '-') || ' ' || "
      "coalesce(to_regclass('public.schema_migrations')::text, '-')";

  // The check accepts the reset but must not begin it, so the state still shows everything that
  // was created above.
  EXPECT_EQ(Text(Preparation(*store).VerifyResetPreparation(bg)), "success");
  EXPECT_EQ(SuperScalar(state, db), "extra,public 1 junk -");

  EXPECT_EQ(Text(Preparation(*store).ResetAndPrepareSelfRuntime(bg)), "success");
  // The extra schema, the large object and the junk table are gone, and the ledger of the new
  // baseline is there.
  EXPECT_EQ(SuperScalar(state, db), "public 0 - schema_migrations");
  // The schema must belong to the login itself afterwards.
  EXPECT_EQ(SuperScalar("SELECT nspowner::regrole::text FROM pg_namespace "
                        "WHERE nspname = 'public'",
                        db),
            self);
  EXPECT_EQ(Text(Preparation(*store).VerifySelfPreparation(bg)), "success");
  EXPECT_EQ(Text(Preparation(*store).VerifyRuntime(bg)), "success");
}

// A reset wipes the whole database, so a server on any of its schemas blocks it, as does a set-up
// in progress.
TEST_F(PrepareTest, ResetIsRefusedWhileARuntimeOrASetupIsActive) {
  const std::string self = NewRole("self", kOwnerLogin);
  const std::string db = NewDatabase("self", self);
  // Owned by the login, so that the schema itself is no ground for refusal and only the running
  // server can be.
  SuperExec(Fill("CREATE SCHEMA other AUTHORIZATION {self}", {{"self", self}}), db);
  auto store = OpenStore(Config(self, db), {WithOwnerRuntime()});
  // A server on another schema of the same database.
  auto server = OpenStore(Config(self, db, "other"), {WithOwnerRuntime(), WithMaxConns(2)});
  ASSERT_TRUE(store && server);
  // From here until Close the server store holds the runtime, and that is what the checks below
  // must notice.
  ASSERT_TRUE(server->AcquireExclusiveRuntime(bg));

  // The third call asks through the server's own store: holding the runtime itself does not
  // entitle it to a reset either.
  for (auto result : {Preparation(*store).VerifyResetPreparation(bg),
                      Preparation(*store).ResetAndPrepareSelfRuntime(bg),
                      Preparation(*server).VerifyResetPreparation(bg)}) {
    EXPECT_TRUE(!result && result.error() == kErrActiveRuntime) << Text(result);
  }
  ASSERT_TRUE(server->Close());
  // A closed store gives a different answer: an ownership error that also matches the code asking
  // for a restart. Both are tested with errs::Is, as one error has to match two targets.
  auto closed = Preparation(*server).VerifyResetPreparation(bg);
  EXPECT_TRUE(!closed && errs::Is(closed.error(), store::kErrRuntimeOwnership) &&
              errs::Is(closed.error(), apperr::New("database.restart_required")))
      << Text(closed);
  // Closing released the runtime, so the other store, still open, may reset again.
  EXPECT_EQ(Text(Preparation(*store).VerifyResetPreparation(bg)), "success");

  auto setup = Connect(Config(self, db));
  ASSERT_TRUE(setup);
  // Plays a first set-up in progress. The lock belongs to the transaction and lasts until the
  // ROLLBACK below; the reset must fail at once, since waiting for the lock would block this
  // thread, which alone can release it.
  ASSERT_TRUE(setup->Exec(bg,
                          "BEGIN; SELECT pg_advisory_xact_lock("
                          "hashtextextended('kalvento:first-setup', 0))"));
  auto locked = Preparation(*store).ResetAndPrepareSelfRuntime(bg);
  EXPECT_TRUE(!locked && locked.error() == kErrActiveRuntime) << Text(locked);
  ASSERT_TRUE(setup->Exec(bg, "ROLLBACK"));
  EXPECT_EQ(SuperScalar("SELECT to_regclass('other.schema_migrations')::text || "
                        "to_regclass('public.schema_migrations')::text",
                        db),
            "<null>");
  // The other schema would have been dropped by a reset, so its presence shows that the refused
  // attempts wiped nothing.
  EXPECT_EQ(SuperScalar("SELECT count(*)::text FROM pg_namespace WHERE nspname = 'other'", db),
            "1");
}

// The login owns its database in every case, so each refusal comes from the current schema or from
// the one object that the setup adds.
TEST_F(PrepareTest, ResetRefusesWhatItCannotOrMustNotWipe) {
  struct Case {
    const char* name;
    const char* search_path;
    const char* setup;  // run by the superuser on the database
    errs::Error want;
  };
  // Where no AUTHORIZATION is given, the setup's objects belong to the superuser who runs it,
  // which makes them another role's. The schema that needs quoting is owned by the login, so its
  // name is the only thing against it.
  const Case cases[] = {
      {"current schema is a system schema", "pg_catalog", "", kErrExplicitReset},
      {"current schema needs quoting", "\"Upper\"", "CREATE SCHEMA \"Upper\" AUTHORIZATION {self}",
       kErrRuntimeContract},
      {"a schema of another role", "", "CREATE SCHEMA foreign_owned", kErrExplicitReset},
      {"a large object of another role", "", "SELECT lo_create(0)", kErrExplicitReset},
      {"a publication", "", "CREATE PUBLICATION everything", kErrRuntimeContract},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "r" + std::to_string(n++);
    const std::string self = NewRole(tag, kOwnerLogin);
    const std::string db = NewDatabase(tag + "d", self);
    // The marker belongs to the login and lies in a user schema, so a reset that went ahead would
    // remove it. Finding it at the end shows that the refusal came before the wipe.
    SuperExec(Fill("CREATE TABLE public.marker (x int); ALTER TABLE public.marker OWNER TO {self}",
                   {{"self", self}}),
              db);
    if (*c.setup != '\0') SuperExec(Fill(c.setup, {{"self", self}}), db);
    auto store = OpenStore(Config(self, db, c.search_path), {WithOwnerRuntime()});
    ASSERT_TRUE(store);
    for (auto result : {Preparation(*store).VerifyResetPreparation(bg),
                        Preparation(*store).ResetAndPrepareSelfRuntime(bg)}) {
      EXPECT_TRUE(!result && result.error() == c.want) << Text(result);
    }
    EXPECT_EQ(SuperScalar("SELECT to_regclass('public.marker')::text", db), "marker");
  }
}

// The login has no other store or setup here, so the refusal rests on which database it is
// connected to.
TEST_F(PrepareTest, ResetRefusesTheSystemDatabase) {
  const std::string self = NewRole("self", kOwnerLogin);
  // Only the check: nothing here may ever apply a reset to this database.
  auto store = OpenStore(Config(self, "postgres"), {WithOwnerRuntime()});
  ASSERT_TRUE(store);
  auto result = Preparation(*store).VerifyResetPreparation(bg);
  EXPECT_TRUE(!result && result.error() == kErrExplicitReset) << Text(result);
}

}  // namespace
}  // namespace kalvento::store::postgres
