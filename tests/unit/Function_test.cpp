/*
 * Binds plain functions and member functions to TFunction objects and checks how these compare,
 * copy and call. Target and Derived record what reaches them, so a test can tell which function
 * ran, on which object and with which value. A tagged binding also sets the calling thread's
 * callback tag, which outlasts the call and the test. An invalid binding calls nothing but
 * compares equal to tagged bindings of the same member and object.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "infra/infra3/Function.h"

using namespace General::Infra;

namespace {

struct Target {
    int calls = 0;
    int last = 0;
    void take(int v) {
        ++calls;
        last = v;
    }
    // Stores the negated value and leaves calls alone, so its effect cannot be mistaken for that
    // of take.
    void other(int v) { last = -v; }
    int twice(int v) const { return 2 * v; }
};

struct Derived : Target {
    virtual ~Derived() {}
    // The added 1000 marks the route: 5 arriving here is stored as 1005, while take would store 5.
    virtual void virtualTake(int v) { last = v + 1000; }
};

int g_plainCalls = 0;
void plainTake(int) { ++g_plainCalls; }
void otherPlain(int) {}
int addThree(int a, int b, int c) { return a + b + c; }

typedef TFunction1<void, int> Proc;

}  // namespace

TEST(Function, DefaultAndNullAreEmpty) {
    Proc a, b;
    EXPECT_TRUE(a.empty());
    // Empty and invalid are separate states, though neither makes a call.
    EXPECT_FALSE(a.invalid());
    EXPECT_TRUE(a == b);
    Proc fromNull(static_cast<void (*)(int)>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    EXPECT_TRUE(fromNull == a);
}

TEST(Function, EqualityAcrossKinds) {
    Target t1, t2;
    const Proc empty;
    const Proc plain(plainTake);
    const Proc plain2(otherPlain);
    const Proc m1(&Target::take, &t1);
    const Proc m1Again(&Target::take, &t1);
    const Proc m1OtherObject(&Target::take, &t2);
    const Proc m2(&Target::other, &t1);
    const Proc tag20 = Proc::makeTagged(&Target::take, &t1, 20);
    const Proc tag21 = Proc::makeTagged(&Target::take, &t1, 21);
    const Proc tag20Other = Proc::makeTagged(&Target::take, &t2, 20);
    // Equal to both tag 20 and tag 21 on the same target, while those two differ from each other,
    // so equality is not transitive here.
    const Proc invalid = Proc::makeInvalid(&Target::take, &t1);
    // For this kind only the number counts: the table pairs it with another member on another
    // object and still expects equality.
    const Proc kind5 = Proc::makeTagged(&Target::take, &t1, 5);  // compared like empty
    const Proc kind6 = Proc::makeTagged(&Target::other, &t2, 6);

    struct Case {
        const char* name;
        // References may name temporaries in the table: brace initialisation of an aggregate
        // extends their life to that of the array, so they are still valid in the loop.
        const Proc& a;
        const Proc& b;
        bool equal;
    } cases[] = {
        {"plain, same function", plain, Proc(plainTake), true},
        {"plain, other function", plain, plain2, false},
        {"member, same member and object", m1, m1Again, true},
        {"member, other object", m1, m1OtherObject, false},
        {"member, other member", m1, m2, false},
        {"plain vs member", plain, m1, false},
        {"empty vs plain", empty, plain, false},
        {"tag 20 vs tag 21", tag20, tag21, false},
        {"tag 20 vs tag 20 elsewhere", tag20, tag20Other, false},
        {"tag 20 vs itself", tag20, Proc::makeTagged(&Target::take, &t1, 20), true},
        {"invalid vs tag 20", invalid, tag20, true},
        {"tag 21 vs invalid", tag21, invalid, true},
        {"invalid vs tag of other object", invalid, tag20Other, false},
        {"invalid vs member binding", invalid, m1, false},
        {"member binding vs tag", m1, tag20, false},
        {"invalid vs invalid", invalid, Proc::makeInvalid(&Target::take, &t1), true},
        {"kinds 3-15 compare like empty", kind5, Proc::makeTagged(&Target::other, &t2, 5), true},
        {"different low kinds", kind5, kind6, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        // Checked in both directions because a comparison between different kinds could depend on
        // which side stands first.
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
    }
}

TEST(Function, PlainAndMemberTargetsWithTheSameWordDiffer) {
    // A member pointer to a non-virtual function holds the function's address in its
    // first word, just as a plain binding does; the kinds keep them apart.
    Target t;
    Proc member(&Target::take, &t);
    Proc plain(plainTake);
    EXPECT_FALSE(member == plain);
}

TEST(Function, CallsPlainMemberConstAndVirtual) {
    Target t;
    Proc(&Target::take, &t)(7);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.last, 7);

    g_plainCalls = 0;
    Proc plainProc(plainTake);
    plainProc(1);
    EXPECT_EQ(g_plainCalls, 1);

    // Binds through a pointer to const, which is enough for a const member function.
    TFunction1<int, int> twice(&Target::twice, static_cast<const Target*>(&t));
    EXPECT_EQ(twice(21), 42);

    Derived d;
    Proc virt(&Derived::virtualTake, &d);
    virt(5);
    EXPECT_EQ(d.last, 1005);

    TFunction3<int, int, int, int> add(addThree);
    EXPECT_EQ(add(1, 2, 3), 6);
    TFunction0<int> nothing;
    // An empty binding with a result type returns that type's zero value.
    EXPECT_EQ(nothing(), 0);
}

TEST(Function, InheritedMembersBindToObjectsOfDerivedClasses) {
    // Derived adds a virtual table, so its Target part sits at another address: the
    // call must reach that part, not the start of the derived object.
    Derived d;
    Target* base = &d;
    // Without different addresses the calls below would succeed even if the pointer were not
    // adjusted, and the test would prove nothing.
    ASSERT_NE(static_cast<void*>(base), static_cast<void*>(&d));
    // The expression has the type of a Target member pointer although it is spelled with Derived,
    // so the object pointer has to be converted to its Target part when bound.
    Proc inherited(&Derived::take, &d);  // declared in Target
    inherited(9);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.last, 9);
    EXPECT_TRUE(inherited == Proc(&Target::take, base));

    TFunction1<int, int> constInherited(&Derived::twice, &d);
    EXPECT_EQ(constInherited(4), 8);
    const Derived& constD = d;
    // The extra parentheses keep the commas between template arguments from splitting the macro's
    // argument.
    EXPECT_TRUE((constInherited == TFunction1<int, int>(&Target::twice, &constD)));

    Proc tagged = Proc::makeTagged(&Derived::take, &d, 20);
    tagged(3);
    EXPECT_EQ(d.last, 3);
    EXPECT_EQ(getCurrentCallbackTag(), 20u);
    // Matches whether the member is spelled through Derived or Target, because both bindings hold
    // the same adjusted object address.
    EXPECT_TRUE(Proc::makeInvalid(&Derived::take, &d) == tagged);
    EXPECT_TRUE(Proc::makeInvalid(&Target::take, base) == tagged);
    auto constTagged = TFunction1<int, int>::makeTagged(&Derived::twice, &constD, 21);
    EXPECT_EQ(constTagged(5), 10);
    EXPECT_TRUE((TFunction1<int, int>::makeInvalid(&Derived::twice, &constD) == constTagged));
}

TEST(Function, EmptyInvalidAndNullBindingsMakeNoCall) {
    Target t;
    TFunction1<int, int> empty;
    EXPECT_EQ(empty(3), 0);
    Proc invalid = Proc::makeInvalid(&Target::take, &t);
    invalid(3);
    EXPECT_EQ(t.calls, 0);
    // A null object does not make construction fail; the call is what has to be skipped.
    Proc nullObject(&Target::take, static_cast<Target*>(nullptr));
    nullObject(3);  // must not crash
    // The result for no call is a default-constructed value, so class types work as well as
    // numbers.
    TFunction1<std::string, int> emptyString;
    EXPECT_EQ(emptyString(1), "");
}

TEST(Function, TaggedCallSetsThisThreadsTagOnly) {
    Target t;
    std::thread([] { setCurrentCallbackTag(0); }).join();
    // Earlier tests run on this same thread and may leave their tag set, so it is cleared first.
    setCurrentCallbackTag(0);
    Proc tagged = Proc::makeTagged(&Target::take, &t, 20);
    tagged(1);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(getCurrentCallbackTag(), 20u);
    // Starts at a value that is neither 0 nor 20, so a 0 afterwards must have been written by the
    // other thread.
    uint32_t seenElsewhere = 99;
    std::thread([&] { seenElsewhere = getCurrentCallbackTag(); }).join();
    EXPECT_EQ(seenElsewhere, 0u);
    Proc(&Target::take, &t)(2);  // a plain member binding leaves the tag alone
    EXPECT_EQ(getCurrentCallbackTag(), 20u);
}

// Kinds 0 and 2 name no member binding (empty, plain function): a member built with
// either is an ordinary member binding, called on its object, never through the member
// pointer's bits as if they were a plain function.
TEST(Function, MemberBuiltWithKindZeroOrTwoIsAnOrdinaryMemberBinding) {
    for (uint32_t kind : {0u, 2u}) {
        // New in each round, so the expected call count of 1 holds for both kinds.
        Derived d;
        Proc member = Proc::makeTagged(&Derived::virtualTake, &d, kind);
        EXPECT_FALSE(member.empty()) << "kind " << kind;
        EXPECT_EQ(member.kind(), static_cast<uint32_t>(Proc::kMember)) << "kind " << kind;
        member(5);
        EXPECT_EQ(d.last, 1005) << "kind " << kind;
        Proc plainTarget = Proc::makeTagged(&Target::take, &d, kind);
        plainTarget(7);
        EXPECT_EQ(d.calls, 1) << "kind " << kind;
        EXPECT_TRUE(plainTarget == Proc(&Target::take, &d)) << "kind " << kind;
        Derived other;
        // Two empty bindings would compare equal, so the difference shows that the object is kept
        // and compared even for kind 0.
        EXPECT_FALSE(plainTarget == Proc::makeTagged(&Target::take, &other, kind)) << "kind " << kind;
    }
}

TEST(Function, CopyAndSelfAssignmentKeepTheBinding) {
    Target t;
    Proc a(&Target::take, &t);
    Proc b;
    b = a;
    EXPECT_TRUE(b == a);
    // Going through a reference makes the next assignment a real self-assignment.
    Proc& self = b;
    b = self;
    EXPECT_TRUE(b == a);
    b(9);
    EXPECT_EQ(t.last, 9);
}

TEST(Function, ByValueArgumentsAreCopiedForTheCall) {
    struct Counter {
        int* copies;
        explicit Counter(int* c) : copies(c) {}
        // Declaring the copy constructor suppresses the implicit move, so passing the object on by
        // value is counted every time.
        Counter(const Counter& o) : copies(o.copies) { ++*copies; }
    };
    struct Sink {
        int seen = 0;
        void byValue(Counter c) { seen = *c.copies; }
        void byRef(Counter& c) { seen = *c.copies + 100; }
    } sink;
    int copies = 0;
    Counter c(&copies);
    TFunction1<void, Counter>(&Sink::byValue, &sink)(c);
    // How many copies the binding makes on the way is left open; passing by value needs at least
    // one.
    EXPECT_GE(copies, 1);
    copies = 0;
    TFunction1<void, Counter&>(&Sink::byRef, &sink)(c);
    EXPECT_EQ(copies, 0);
    // 0 copies plus 100: the function did run, and it saw the caller's own object.
    EXPECT_EQ(sink.seen, 100);
}
