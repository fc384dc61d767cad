/*
 * Checks the values that XML-RPC calls are made of: their type names, sharing, lookup by name,
 * deletion and use as slot arguments. A GenericParameterPtr is a shared handle to a value, and a
 * Parameter pairs a C++ value with a type name. Structs and lists hold such handles, so copying a
 * container shares its members. AsQGenericArgument turns a value into an argument for
 * QMetaObject::invokeMethod, which finds the slot by those type names; the last test follows this
 * path into SlotTarget.
 */
#include <QDateTime>
#include <QtTest>

#include "testsupport/xmlrpcvaluetext.h"
#include "xmlrpc/genericparameterlist.h"
#include "xmlrpc/genericparameterstruct.h"
#include "xmlrpc/parameter.h"

namespace {

// Counts destructions, to show who deletes what.
class CountedParameter : public Parameter<int>
{
public:
    // The counter stays the caller's and must outlive the last handle, since the destructor writes
    // through this pointer.
    explicit CountedParameter(int* aDeaths) : Parameter<int>(0, "int"), iDeaths(aDeaths) {}
    // The handles delete through the base type, so a count here also shows that the destructor of
    // the derived class is reached.
    ~CountedParameter() override { ++*iDeaths; }

private:
    int* iDeaths;
};

// The handle takes over the new object. The name has to spell the C++ type exactly, because slots
// are looked up by this text.
GenericParameterPtr intValue(int aValue)
{
    return GenericParameterPtr(new Parameter<int>(aValue, "int"));
}

} // namespace

// Receives values the way the administration handler does: by slot name and
// the values' own type names.
class SlotTarget : public QObject
{
    Q_OBJECT

public:
    // The slots append without a separator, so the expected text in invokesSlotsByTypeName is run
    // together as well.
    QString iCalls;

public slots:
    // The lookup compares the text "addsite(GenericParameterStruct)" at run time. A renamed
    // parameter type would still compile, but the call would no longer find the slot.
    void addsite(GenericParameterStruct aSite)
    {
        iCalls += QStringLiteral("addsite:") +
                  xmlrpcValueText(aSite.ParameterByName(QStringLiteral("name")));
    }
    void editshare(int aId, QString aPath)
    {
        iCalls += QStringLiteral("editshare:%1,%2").arg(aId).arg(aPath);
    }
    void removedownloads(GenericParameterList aIds)
    {
        iCalls += QStringLiteral("removedownloads:%1").arg(aIds.count());
    }
    // Takes the handle itself and not the value inside, unlike the other slots.
    void methodResponse(GenericParameterPtr aResult)
    {
        iCalls += QStringLiteral("methodResponse:") + xmlrpcValueText(aResult);
    }
};

class TestGenericParameter : public QObject
{
    Q_OBJECT

private slots:
    void typeNames_data();
    void typeNames();
    void copiesShareMembers();
    void parameterByName_data();
    void parameterByName();
    void lastHandleDeletesTree();
    void nullHandle();
    void invokesSlotsByTypeName();
};

void TestGenericParameter::typeNames_data()
{
    QTest::addColumn<GenericParameterPtr>("value");
    QTest::addColumn<QByteArray>("type");

    QTest::newRow("placeholder is empty")
        << GenericParameterPtr(new GenericParameter) << QByteArray();
    // A bare container has no type name of its own and cannot serve as an argument. It has to be
    // wrapped in a Parameter, as in the last two rows.
    QTest::newRow("bare struct is empty")
        << GenericParameterPtr(new GenericParameterStruct) << QByteArray();
    QTest::newRow("bare list is empty")
        << GenericParameterPtr(new GenericParameterList) << QByteArray();
    QTest::newRow("int") << intValue(7) << QByteArray("int");
    // The name is that of the C++ type, because a slot declares bool and not the protocol's word
    // for it.
    QTest::newRow("bool, not boolean")
        << GenericParameterPtr(new Parameter<bool>(true, "bool")) << QByteArray("bool");
    QTest::newRow("double") << GenericParameterPtr(new Parameter<double>(1.5, "double"))
                            << QByteArray("double");
    QTest::newRow("QString") << GenericParameterPtr(
                                    new Parameter<QString>(QStringLiteral("x"), "QString"))
                             << QByteArray("QString");
    QTest::newRow("QDateTime") << GenericParameterPtr(new Parameter<QDateTime>(
                                      QDateTime::currentDateTime(), "QDateTime"))
                               << QByteArray("QDateTime");
    QTest::newRow("wrapped struct") << GenericParameterPtr(new Parameter<GenericParameterStruct>(
                                           GenericParameterStruct(), "GenericParameterStruct"))
                                    << QByteArray("GenericParameterStruct");
    QTest::newRow("wrapped list") << GenericParameterPtr(new Parameter<GenericParameterList>(
                                         GenericParameterList(), "GenericParameterList"))
                                  << QByteArray("GenericParameterList");
}

void TestGenericParameter::typeNames()
{
    QFETCH(GenericParameterPtr, value);
    QFETCH(QByteArray, type);

    QCOMPARE(value->Type(), type);
    const QGenericArgument argument = value->AsQGenericArgument();
    QCOMPARE(QByteArray(argument.name()), type);
    // Data is null exactly when the type name is empty: the int row gives "int" and a pointer to
    // the 7, the placeholder gives an empty name and null.
    QCOMPARE(argument.data() != nullptr, !type.isEmpty());
    // The argument points at the stored value and not at a copy, so the handle must be kept until
    // the call is over.
    QCOMPARE(argument.data(), static_cast<void*>(value->iValue));
}

void TestGenericParameter::copiesShareMembers()
{
    GenericParameterStruct source;
    source.append(NamedGenericParameter(QStringLiteral("x"), intValue(1)));

    GenericParameterStruct copy(source);
    QCOMPARE(copy.count(), 1);
    // Compares addresses, since equal values would not prove that the member is shared.
    QCOMPARE(copy[0].iParameter.data(), source[0].iParameter.data());
    QVERIFY(copy.Type().isEmpty());
    // The members are shared but the list of them is not: the copy now has two entries while the
    // source keeps one.
    copy.append(NamedGenericParameter(QStringLiteral("y"), intValue(2)));
    QCOMPARE(source.count(), 1);

    // Built empty first so that the next line uses the assignment operator and not the copy
    // constructor.
    GenericParameterStruct assigned;
    assigned = source;
    QCOMPARE(assigned[0].iParameter.data(), source[0].iParameter.data());

    // Copying a wrapper through the base copies no value, so nothing is freed twice.
    Parameter<int> held(5, "int");
    GenericParameter placeholder(held);
    QVERIFY(placeholder.Type().isEmpty());
    QVERIFY(!placeholder.iValue);

    GenericParameterList list;
    list.append(intValue(3));
    // A null handle is a valid element: it counts towards the size and keeps its place in a copy.
    list.append(GenericParameterPtr());
    GenericParameterList listCopy(list);
    QCOMPARE(listCopy.count(), 2);
    QCOMPARE(listCopy.at(0).data(), list.at(0).data());
    QVERIFY(listCopy.at(1).isNull());
}

void TestGenericParameter::parameterByName_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("found");

    // The expected text comes from parameterByName, which gives each member its own index as
    // value. Here int:1 would mean that the second "id" was taken.
    QTest::newRow("first of two with the same name") << QStringList{"id", "id"} << "id"
                                                     << "int:0";
    QTest::newRow("later member") << QStringList{"name", "id"} << "id"
                                  << "int:1";
    QTest::newRow("case-sensitive") << QStringList{"ID"} << "id"
                                    << "null";
    QTest::newRow("whole name only") << QStringList{"identity"} << "id"
                                     << "null";
    QTest::newRow("no members") << QStringList{} << "id"
                                << "null";
    // A member that holds null and a member that is not there both read as "null", so a caller
    // cannot tell them apart by the result.
    QTest::newRow("member with null value") << QStringList{"null"} << "null"
                                            << "null";
}

void TestGenericParameter::parameterByName()
{
    QFETCH(QStringList, names);
    QFETCH(QString, wanted);
    QFETCH(QString, found);

    GenericParameterStruct members;
    // The name "null" stands for a member without a value; any other name gets its position as an
    // int.
    for (int i = 0; i < names.count(); ++i) {
        const bool nullValue = names.at(i) == QLatin1String("null");
        members.append(
            NamedGenericParameter(names.at(i), nullValue ? GenericParameterPtr() : intValue(i)));
    }
    QCOMPARE(xmlrpcValueText(members.ParameterByName(wanted)), found);
}

void TestGenericParameter::lastHandleDeletesTree()
{
    // Three counted values follow: one also held outside the block, one held as a struct member,
    // and one inside a nested list.
    int deaths = 0;
    GenericParameterPtr kept(new CountedParameter(&deaths));
    {
        GenericParameterStruct members;
        members.append(NamedGenericParameter(QStringLiteral("kept"), kept));
        members.append(NamedGenericParameter(QStringLiteral("only"),
                                             GenericParameterPtr(new CountedParameter(&deaths))));
        GenericParameterList elements;
        elements.append(GenericParameterPtr(new CountedParameter(&deaths)));
        members.append(NamedGenericParameter(
            QStringLiteral("list"), GenericParameterPtr(new Parameter<GenericParameterList>(
                                        elements, "GenericParameterList"))));

        GenericParameterPtr tree(
            new Parameter<GenericParameterStruct>(members, "GenericParameterStruct"));
        GenericParameterPtr second = tree;
        // Dropping one handle deletes nothing, because second still holds the wrapper and the
        // local containers still hold their members.
        tree = GenericParameterPtr();
        QCOMPARE(deaths, 0);
    }
    // The member only the tree held and the list element are gone; the one
    // still held elsewhere is not.
    QCOMPARE(deaths, 2);
    // This was the last handle to the third value, so the count goes from 2 to 3.
    kept = GenericParameterPtr();
    QCOMPARE(deaths, 3);
}

void TestGenericParameter::nullHandle()
{
    GenericParameterPtr empty(nullptr);
    QVERIFY(empty.isNull());
    GenericParameterPtr copy = empty;
    QVERIFY(copy.isNull());
    // Gives the handle a value first, so that assigning the empty one has something to let go of.
    copy = intValue(1);
    copy = empty;
    QVERIFY(copy.isNull());
}

void TestGenericParameter::invokesSlotsByTypeName()
{
    // Qt::DirectConnection runs each slot before invokeMethod returns. The argument pointers
    // therefore need to stay valid just for the call, and iCalls can be read straight afterwards.
    SlotTarget target;
    GenericParameterStruct site;
    site.append(NamedGenericParameter(
        QStringLiteral("name"),
        GenericParameterPtr(new Parameter<QString>(QStringLiteral("home"), "QString"))));
    GenericParameterPtr siteValue(
        new Parameter<GenericParameterStruct>(site, "GenericParameterStruct"));
    GenericParameterPtr idValue = intValue(4);
    GenericParameterPtr pathValue(new Parameter<QString>(QStringLiteral("/srv"), "QString"));
    GenericParameterPtr listValue(
        new Parameter<GenericParameterList>(GenericParameterList(), "GenericParameterList"));
    GenericParameter filler;

    // Places after the last parameter are filled with placeholders, whose
    // empty arguments end the argument list.
    QVERIFY(QMetaObject::invokeMethod(&target, "addsite", Qt::DirectConnection,
                                      siteValue->AsQGenericArgument(), filler.AsQGenericArgument(),
                                      filler.AsQGenericArgument()));
    QVERIFY(QMetaObject::invokeMethod(
        &target, "editshare", Qt::DirectConnection, idValue->AsQGenericArgument(),
        pathValue->AsQGenericArgument(), filler.AsQGenericArgument()));
    // Without fillers this time: invokeMethod's own default arguments are empty in the same way.
    QVERIFY(QMetaObject::invokeMethod(&target, "removedownloads", Qt::DirectConnection,
                                      listValue->AsQGenericArgument()));
    // Type names that match no slot signature find no slot.
    QVERIFY(!QMetaObject::invokeMethod(&target, "editshare", Qt::DirectConnection,
                                       pathValue->AsQGenericArgument(),
                                       idValue->AsQGenericArgument()));
    // Q_ARG passes the handle as the value, under the type name written in the macro, so the slot
    // receives it with its type intact.
    QVERIFY(QMetaObject::invokeMethod(&target, "methodResponse", Qt::DirectConnection,
                                      Q_ARG(GenericParameterPtr, idValue)));

    // editshare appears once: the call with swapped arguments left no trace.
    QCOMPARE(target.iCalls,
             QStringLiteral("addsite:string:\"home\"editshare:4,/srvremovedownloads:0"
                            "methodResponse:int:4"));
}

QTEST_GUILESS_MAIN(TestGenericParameter)
#include "tst_genericparameter.moc"
