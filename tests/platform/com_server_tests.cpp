// The server side of COM linked into the test: aggregation and references of CUnknown, class
// factories over a class table and the entry points built on them.
#include <gtest/gtest.h>

#include <new>

#include "platform/com/ClassFactory.h"
#include "tests/platform/com_test_classes.h"

namespace {

// Counted in ObjectsActive and exposing ITestCounter. When it is aggregated, the references taken
// through its interface go to the outer object, as the aggregation test checks.
class CInner final : public CUnknown, public ITestCounter {
  public:
    explicit CInner(IUnknown* outer) : CUnknown(u"Inner", outer) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_ITestCounter)) {
            return GetInterface(static_cast<ITestCounter*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(LONG) LiveObjects() override { return ObjectsActive(); }
    static CUnknown* Create(IUnknown* outer, HRESULT* hr) {
        *hr = S_OK;
        return new CInner(outer);
    }
};

// Allocates, then reports a failure: the factory must delete what it got.
CUnknown* CreateFailing(IUnknown* outer, HRESULT* hr) {
    *hr = E_FAIL;
    return new CInner(outer);
}

// An outer object that aggregates an inner one made by the factory and hands out its interface.
class COuter final : public CUnknown {
  public:
    COuter() : CUnknown(u"Outer", nullptr) {}
    // Releases the inner object's non-delegating IUnknown, which destroys the inner object
    // together with the outer one.
    ~COuter() override {
        if (m_inner) {
            m_inner->Release();
        }
    }
    // Passes its own owner as the outer object and asks for IID_IUnknown, which is the only
    // interface an aggregating creation accepts. On failure m_inner stays null.
    HRESULT Aggregate(IClassFactory* factory) {
        void* inner = nullptr;
        const HRESULT hr = factory->CreateInstance(GetOwner(), IID_IUnknown, &inner);
        m_inner = static_cast<IUnknown*>(inner);
        return hr;
    }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // ITestCounter is forwarded to the inner object only once aggregation has succeeded;
        // otherwise the base answers.
        if (IsEqualGUID(riid, IID_ITestCounter) && m_inner) {
            return m_inner->QueryInterface(riid, ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    LONG References() const { return m_cRef; }

  private:
    IUnknown* m_inner = nullptr;
};

}  // namespace

// The class table that the server functions search. g_cTemplates must equal its two entries.
CFactoryTemplate g_Templates[] = {
    {u"TestCounter", &CLSID_TestCounter, &CInner::Create, nullptr, nullptr},
    {u"TestFailing", &CLSID_TestFailing, &CreateFailing, nullptr, nullptr},
};
int g_cTemplates = 2;

namespace {

// The returned factory holds a reference that each test releases.
IClassFactory* Factory(const CLSID& clsid) {
    void* factory = nullptr;
    EXPECT_EQ(ServerGetClassObject(clsid, IID_IClassFactory, &factory), S_OK);
    return static_cast<IClassFactory*>(factory);
}

TEST(ComServer, ClassObjectAnswersOnlyKnownClassesAndFactoryInterfaces) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const CLSID unknown = MakeGuid("{00000000-1111-2222-3333-444444444444}");
    // The class object answers IClassFactory and IUnknown. It refuses any other interface with
    // E_NOINTERFACE, and an unknown class with CLASS_E_CLASSNOTAVAILABLE.
    const Case cases[] = {{&CLSID_TestCounter, &IID_IClassFactory, S_OK},
                          {&CLSID_TestCounter, &IID_IUnknown, S_OK},
                          {&unknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                          {&CLSID_TestCounter, &IID_ITestCounter, E_NOINTERFACE}};
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(ServerGetClassObject(*c.clsid, *c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);  // cleared even on failure
        }
    }
    // Every class object was released and no object is alive, so nothing holds the server.
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

TEST(ComServer, UnloadIsRefusedWhileAnObjectLivesOrTheServerIsLocked) {
    IClassFactory* factory = Factory(CLSID_TestCounter);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCounter, &object), S_OK);
    auto* counter = static_cast<ITestCounter*>(object);
    EXPECT_EQ(counter->LiveObjects(), 1);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
    counter->Release();
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);

    // The server lock is counted apart from live objects, and either one alone blocks unloading.
    factory->LockServer(TRUE);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
    factory->Release();
}

TEST(ComServer, AggregatedObjectDelegatesItsReferencesToTheOuterObject) {
    IClassFactory* factory = Factory(CLSID_TestCounter);
    auto* outer = new COuter;
    outer->NonDelegatingAddRef();
    ASSERT_EQ(outer->Aggregate(factory), S_OK);
    // The outer and inner objects are both CUnknowns, so two are alive.
    EXPECT_EQ(CUnknown::ObjectsActive(), 2);

    void* object = nullptr;
    ASSERT_EQ(outer->GetOwner()->QueryInterface(IID_ITestCounter, &object), S_OK);
    auto* counter = static_cast<ITestCounter*>(object);
    // The test's NonDelegatingAddRef gives 1, and the QueryInterface forwarded through the inner
    // object adds 1, making 2. The AddRef below makes 3, and two Releases bring it back to 1.
    EXPECT_EQ(outer->References(), 2);  // the reference went to the outer object
    // IUnknown asked of the inner interface is the outer object's identity.
    void* identity = nullptr;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, outer->GetOwner());
    static_cast<IUnknown*>(identity)->Release();
    counter->AddRef();
    EXPECT_EQ(outer->References(), 3);
    counter->Release();
    counter->Release();
    EXPECT_EQ(outer->References(), 1);

    outer->NonDelegatingRelease();  // the outer object releases the inner one as it goes
    EXPECT_EQ(CUnknown::ObjectsActive(), 0);
    factory->Release();
}

TEST(ComServer, AggregationAsksForTheNonDelegatingUnknownOnly) {
    IClassFactory* factory = Factory(CLSID_TestCounter);
    auto* outer = new COuter;
    outer->NonDelegatingAddRef();
    void* object = reinterpret_cast<void*>(0x1);
    // Asking for ITestCounter together with an outer object is refused, and no inner object is
    // left alive.
    EXPECT_EQ(factory->CreateInstance(outer->GetOwner(), IID_ITestCounter, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    outer->NonDelegatingRelease();
    EXPECT_EQ(CUnknown::ObjectsActive(), 0);
    factory->Release();
}

TEST(ComServer, FailedCreatorLeavesNoObjectBehind) {
    IClassFactory* factory = Factory(CLSID_TestFailing);
    void* object = reinterpret_cast<void*>(0x1);
    // The factory deletes the object that the failing creator returned, so ObjectsActive stays at
    // zero.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_FAIL);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CUnknown::ObjectsActive(), 0);
    factory->Release();
}

TEST(ComServer, QueryInterfaceRefusesUnknownInterfacesAndNullOutput) {
    IClassFactory* factory = Factory(CLSID_TestCounter);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), S_OK);
    auto* unknown = static_cast<IUnknown*>(object);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // A null output pointer is refused with E_POINTER before the interface lookup.
    EXPECT_EQ(unknown->QueryInterface(IID_ITestCounter, nullptr), E_POINTER);
    // Release returns the new count; 0 here means the object was destroyed.
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(CUnknown::ObjectsActive(), 0);
    factory->Release();
}

}  // namespace
