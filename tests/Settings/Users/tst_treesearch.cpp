// The search field of the user trees: matching words, hiding and colouring.
#include "Settings/Users/treesearch.h"

#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Top
//   Отдел снабжения
//     Иванов
//     Петров
//   Бухгалтерия
//     Сидоров
//       Deep
//         Deeper match
// Other
//   Иванова
class Fixture
{
public:
    // Items given the tree become top-level and the others hang under the item passed as parent.
    // The tree owns them all, so the pointers stay valid as long as the fixture. The order of
    // creation is the tree order that the expected lists follow.
    Fixture()
    {
        top = new QTreeWidgetItem(&tree, {QStringLiteral("Top")});
        supply = new QTreeWidgetItem(top, {QStringLiteral("Отдел снабжения")});
        ivanov = new QTreeWidgetItem(supply, {QStringLiteral("Иванов")});
        petrov = new QTreeWidgetItem(supply, {QStringLiteral("Петров")});
        accounts = new QTreeWidgetItem(top, {QStringLiteral("Бухгалтерия")});
        sidorov = new QTreeWidgetItem(accounts, {QStringLiteral("Сидоров")});
        deep = new QTreeWidgetItem(sidorov, {QStringLiteral("Deep")});
        deeper = new QTreeWidgetItem(deep, {QStringLiteral("Deeper match")});
        other = new QTreeWidgetItem(&tree, {QStringLiteral("Other")});
        ivanova = new QTreeWidgetItem(other, {QStringLiteral("Иванова")});
    }

    // Lists the items in tree order by their own hidden flag. An item under a hidden ancestor
    // still counts as visible here, which is why a deep match can be listed without its top item.
    QStringList visible()
    {
        QStringList names;
        for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
            if (!(*it)->isHidden())
                names << (*it)->text(0);
        }
        return names;
    }

    // The colour group is named, so the answer does not depend on whether the field, which is
    // never shown, counts as active.
    QColor textColour() const { return field.palette().color(QPalette::Active, QPalette::Text); }

    QTreeWidget tree;
    QLineEdit field;
    QTreeWidgetItem* top;
    QTreeWidgetItem* supply;
    QTreeWidgetItem* ivanov;
    QTreeWidgetItem* petrov;
    QTreeWidgetItem* accounts;
    QTreeWidgetItem* sidorov;
    QTreeWidgetItem* deep;
    QTreeWidgetItem* deeper;
    QTreeWidgetItem* other;
    QTreeWidgetItem* ivanova;
};

} // namespace

// Runs the search on a small fixed tree and checks its three visible effects: which items stay
// unhidden, which one becomes current and selected, and the text colour of the field. The data
// rows cover the two level switches, while the other tests cover a second search on the same tree,
// stepping with findNext() and null arguments. Each run makes its own Fixture, so no hidden flag
// or colour carries over.
class tst_TreeSearch : public QObject
{
    Q_OBJECT

private slots:
    void filtersAndSelects_data();
    void filtersAndSelects();
    void repeatedSearchGivesTheSameResult();
    void missingTreeOrFieldDoesNothing();
};

void tst_TreeSearch::filtersAndSelects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allLevels");
    QTest::addColumn<bool>("skipSecondLevel");
    QTest::addColumn<QStringList>("visible");
    // Empty means that no item may be current after the search.
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("red");

    const QStringList all = {"Top", "Отдел снабжения", "Иванов", "Петров", "Бухгалтерия", "Сидоров",
                             "Deep", "Deeper match", "Other", "Иванова"};
    QTest::newRow("empty field: all shown, first top item") << "" << true << false << all << "Top" << false;
    // Each word may match a part of the text, in any order and case: "снаб" and "отд" both occur
    // in "Отдел снабжения". Its children contain neither and are hidden.
    QTest::newRow("words in other order and case") << "снаб отд" << true << false
                                                   << QStringList{"Top", "Отдел снабжения"}
                                                   << "Отдел снабжения" << false;
    // The match keeps its parent and grandparent; its own children are hidden.
    QTest::newRow("match keeps parent and grandparent")
        << "иванов" << true << false << QStringList{"Top", "Отдел снабжения", "Иванов", "Other", "Иванова"}
        << "Иванов" << false;
    // Four levels down: only parent and grandparent stay, the top item goes.
    QTest::newRow("deep match hides its top ancestor")
        << "match" << true << false << QStringList{"Сидоров", "Deep", "Deeper match"} << "Deeper match" << false;
    // Blanks hold no word to look for and count as a failed search, unlike the empty field above,
    // which shows everything.
    QTest::newRow("blanks only: red, everything hidden") << "   " << true << false << QStringList{} << ""
                                                         << true;
    QTest::newRow("nothing matches") << "zzz" << true << false << QStringList{} << "" << true;
    // Top-level items never match, and items with children are never hidden.
    QTest::newRow("not all levels: top items do not match")
        << "Top" << false << false << QStringList{"Top", "Отдел снабжения", "Бухгалтерия", "Сидоров", "Deep", "Other"}
        << "" << true;
    // Only items without children are filtered here: "Иванов", "Deeper match" and "Иванова" go,
    // while "Deep" stays although it does not match.
    QTest::newRow("not all levels: leaves filtered, parents stay")
        << "петров" << false << false
        << QStringList{"Top", "Отдел снабжения", "Петров", "Бухгалтерия", "Сидоров", "Deep", "Other"} << "Петров"
        << false;
    // "снаб" does occur in the second-level "Отдел снабжения", but that level is skipped, so the
    // search fails and the field turns red.
    QTest::newRow("skip second level: a group does not match")
        << "снаб" << false << true << QStringList{"Top", "Отдел снабжения", "Бухгалтерия", "Сидоров", "Deep", "Other"}
        << "" << true;
    // "Сидоров" is found although it has children, so matching is not limited to leaves. All
    // leaves are hidden, as none contains the word.
    QTest::newRow("skip second level: a third-level item matches")
        << "сидоров" << false << true << QStringList{"Top", "Отдел снабжения", "Бухгалтерия", "Сидоров", "Deep", "Other"}
        << "Сидоров" << false;
}

void tst_TreeSearch::filtersAndSelects()
{
    QFETCH(QString, text);
    QFETCH(bool, allLevels);
    QFETCH(bool, skipSecondLevel);
    QFETCH(QStringList, visible);
    QFETCH(QString, current);
    QFETCH(bool, red);

    Fixture fixture;
    fixture.field.setText(text);
    TreeSearch::search(&fixture.tree, &fixture.field, 0, allLevels, skipSecondLevel);
    QCOMPARE(fixture.visible(), visible);
    // A missing current item is read as an empty string, which lets the rows without a match use
    // the same comparison.
    QCOMPARE(fixture.tree.currentItem() ? fixture.tree.currentItem()->text(0) : QString(), current);
    if (!current.isEmpty())
        QVERIFY(fixture.tree.currentItem()->isSelected());
    // A search that succeeds has to leave black text, not merely skip the red.
    QCOMPARE(fixture.textColour(), red ? QColor(Qt::red) : QColor(Qt::black));
}

void tst_TreeSearch::repeatedSearchGivesTheSameResult()
{
    Fixture fixture;
    fixture.field.setText(QStringLiteral("иванов"));
    TreeSearch::search(&fixture.tree, &fixture.field, 0, true, false);
    const QStringList first = fixture.visible();
    // The first search left "Иванов" current, so this one starts from another state and must still
    // show the same items.
    TreeSearch::search(&fixture.tree, &fixture.field, 0, true, false);
    QCOMPARE(fixture.visible(), first);
    // Both matches are found, each once, in tree order.
    const TreeSearch searcher(&fixture.tree, 0, true, false);
    // findNext() goes on from the current item, so the start is set by hand: from "Иванов" the
    // next match is "Иванова".
    fixture.tree.setCurrentItem(fixture.ivanov);
    QCOMPARE(searcher.findNext(QStringLiteral("иванов"), true), fixture.ivanova);
    // From the last match the search wraps round to the first one.
    fixture.tree.setCurrentItem(fixture.ivanova);
    QCOMPARE(searcher.findNext(QStringLiteral("иванов"), true), fixture.ivanov);
    // A narrowed search shows the earlier hidden items again.
    fixture.field.setText(QString());
    TreeSearch::search(&fixture.tree, &fixture.field, 0, true, false);
    // Ten is the number of all items in the fixture, so nothing is left hidden.
    QCOMPARE(fixture.visible().size(), 10);
}

void tst_TreeSearch::missingTreeOrFieldDoesNothing()
{
    Fixture fixture;
    // A text that matches nothing would hide every item and turn the field red if either call did
    // any work.
    fixture.field.setText(QStringLiteral("zzz"));
    TreeSearch::search(&fixture.tree, nullptr, 0, true, false);
    TreeSearch::search(nullptr, &fixture.field, 0, true, false);
    QCOMPARE(fixture.visible().size(), 10);
    // Compared with a fresh field and not with black, since the search must not have set any
    // colour at all.
    QCOMPARE(fixture.textColour(), QLineEdit().palette().color(QPalette::Active, QPalette::Text));
}

QTEST_MAIN(tst_TreeSearch)
#include "tst_treesearch.moc"
