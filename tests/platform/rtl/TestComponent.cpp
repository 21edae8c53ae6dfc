/*
 * Tests TComponent ownership and notification using TProbe, a component that writes to a journal
 * shared by the test. It logs its own destruction, and any removal of the component held in its
 * Watched field. The order of journal entries shows when owners free what they own and when
 * FreeNotification links fire. Further tests cover removal notices passed to siblings, names that
 * must be unique per owner ignoring case, moving a component to another owner, and state flags
 * passed down to owned components.
 */
#include "platform/rtl/Component.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

namespace {

// Records what it hears and when it dies, in one shared journal.
class TProbe : public TComponent {
public:
    // The journal is held by reference, so it must outlive every probe that writes to it.
    TProbe(TComponent* owner, std::string tag, std::vector<std::string>& journal)
        : TComponent(owner), FTagText(std::move(tag)), FJournal(journal)
    {
    }
    ~TProbe() override { FJournal.push_back("free " + FTagText); }
    TComponent* Watched = nullptr;

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        // Calls the base class first so its own handling of the removal still runs.
        TComponent::Notification(component, operation);
        // Only removal of the watched component is logged, and Watched is cleared so no dangling
        // pointer remains.
        if (operation == opRemove && component == Watched) {
            Watched = nullptr;
            FJournal.push_back(FTagText + " saw removal");
        }
    }

private:
    std::string FTagText;
    std::vector<std::string>& FJournal;
};

TEST(Component, OwnerFreesItsComponentsNewestFirst)
{
    std::vector<std::string> journal;
    auto* owner = new TProbe(nullptr, "owner", journal);
    auto* a = new TProbe(owner, "a", journal);
    new TProbe(owner, "b", journal);
    new TProbe(a, "a1", journal);
    // Only direct children count: a1 belongs to a, not to owner.
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(a->ComponentIndex(), 0);
    delete owner;
    // The owner's destructor logs first, then its components are freed from newest to oldest, and
    // a logs before it frees a1.
    EXPECT_EQ(journal, (std::vector<std::string>{"free owner", "free b", "free a", "free a1"}));
}

TEST(Component, FreeNotificationClearsReferencesBothWays)
{
    std::vector<std::string> journal;
    TComponent root;
    auto* viewer = new TProbe(&root, "viewer", journal);
    auto* source = new TProbe(nullptr, "source", journal);
    viewer->Watched = source;
    // Links source to viewer, so freeing source notifies viewer even though the two have different
    // owners.
    source->FreeNotification(viewer);
    delete source;
    EXPECT_EQ(viewer->Watched, nullptr);
    // The destructor of source logs before the notice reaches viewer, so its line comes first.
    EXPECT_EQ(journal, (std::vector<std::string>{"free source", "viewer saw removal"}));

    // The link also dies with the watcher: freeing the watched one later
    // must not reach the freed watcher.
    auto* source2 = new TProbe(nullptr, "source2", journal);
    source2->FreeNotification(viewer);
    delete viewer;
    // Must not reach viewer, which is already freed; the test relies on the link having been
    // dropped when viewer died.
    delete source2;
}

TEST(Component, SiblingsHearOfRemovalThroughTheOwner)
{
    std::vector<std::string> journal;
    TComponent form;
    auto* button = new TComponent(&form);
    auto* watcher = new TProbe(&form, "watcher", journal);
    watcher->Watched = button;
    delete button;
    // button and watcher share form as owner and have no FreeNotification link, so only the owner
    // can pass the removal on.
    EXPECT_EQ(watcher->Watched, nullptr) << "the owner passes removals to all it owns";
    // After button is freed, only watcher remains owned.
    EXPECT_EQ(form.ComponentCount(), 1);
}

TEST(Component, NamesAreUniquePerOwnerIgnoringCase)
{
    TComponent form;
    auto* a = new TComponent(&form);
    auto* b = new TComponent(&form);
    a->SetName("btnPlay");
    EXPECT_THROW(b->SetName("BTNPLAY"), EComponentError);
    // A name that begins with a digit is rejected.
    EXPECT_THROW(b->SetName("1st"), EComponentError);
    // Both failed SetName calls leave b without a name.
    EXPECT_EQ(b->Name(), "");
    // Renaming a component to its own name in a different case is allowed.
    a->SetName("BtnPlay");  // own name in another case
    EXPECT_EQ(form.FindComponent("btnplay"), a);
    EXPECT_EQ(form.FindComponent(""), nullptr);
    EXPECT_EQ(form.FindComponent("tbVolume"), nullptr);

    TComponent other;
    auto* c = new TComponent(&other);
    c->SetName("btnPlay");
    // form already owns a component named btnPlay, so inserting c fails and c stays with its old
    // owner.
    EXPECT_THROW(form.InsertComponent(c), EComponentError);
    EXPECT_EQ(c->Owner(), &other);
    c->SetName("btnStop");
    // After the rename the insert succeeds and takes c away from other.
    form.InsertComponent(c);
    EXPECT_EQ(c->Owner(), &form);
    EXPECT_EQ(other.ComponentCount(), 0);
    // Index 3 is out of range for the two components form owns.
    EXPECT_THROW(form.Components(3), EListError);
}

TEST(Component, StateFlagsReachOwnedComponents)
{
    TComponent form;
    auto* child = new TComponent(&form);
    form.SetDesigning(true);
    EXPECT_TRUE(child->ComponentState().Contains(csDesigning));
    form.BeginLoading();
    EXPECT_TRUE(form.ComponentState().Contains(csLoading));
    form.Loaded();
    EXPECT_FALSE(form.ComponentState().Contains(csLoading));
    // Destroying sets csDestroying on owned components as well as on the owner.
    form.Destroying();
    EXPECT_TRUE(child->ComponentState().Contains(csDestroying));
}

}  // namespace
