// The success answers of the approval-sheet and template commands.
#include "CmdCreator/agreementreplies.h"

#include "agreements/agreementfileinfo.h"
#include "agreements/agreementtemplateinfo.h"
#include "records/agreementinfo.h"
#include "records/docinfo.h"
#include "replytesthelpers.h"

#include <QtTest>

namespace {

// Feeds fixed records and literal lists to the reply builders for approval sheets and their
// templates, and compares each returned text with literal XML. The builders run while replies_data
// fills the table, so replies has just two finished strings to compare. The two helpers supply
// filled records whose numbers mostly differ, so a field written under the wrong attribute name
// shows up as a mismatch.
AgreementInfo approverRow()
{
    AgreementInfo row;
    row.id = 41;
    row.parent_id = 10;
    row.user_id = 5;
    row.user_id_set_ecp = 6;
    row.stage = 2;
    row.num_in_stage = 3;
    row.version = 4;
    row.type = 25;
    row.res_agree = -1;
    row.name = QStringLiteral("Согласующий");
    row.date_result = QStringLiteral("20240105101010");
    // The markup characters test escaping: the comment row expects & and < as entities, while >
    // may stand as it is in an attribute value.
    row.comments = QStringLiteral("ok & <fine>");
    // The trailing space is part of the value; the signature row expects it before the closing
    // quote, so trimming would fail there.
    row.ecp = QStringLiteral("Иванов, подписано ЭЦП ");
    return row;
}

// Folder and owner ids are fixed, and the name is made from the id: templateItem(8, 1, -3) is
// named with an 8 at the end, has type 1 and owner type -3.
AgreementTemplateInfo templateItem(qint64 id, qint8 type, qint8 typeOwner)
{
    AgreementTemplateInfo item;
    item.id = id;
    item.parentFolderId = 1;
    item.curFolderId = 2;
    item.ownerId = 5;
    item.type = type;
    item.typeOwner = typeOwner;
    item.name = QStringLiteral("Шаблон %1").arg(id);
    return item;
}

} // namespace

class tst_AgreementReplies : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
};

// Qt Test pairs this with replies by the _data suffix and runs it first; the rows are then
// compared one at a time.
void tst_AgreementReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // comments and ecp are left unset, and the answer still carries both as empty attributes.
    AgreeDocInfo created;
    created.id = 41;
    created.parent_id = 10;
    created.type = 26;
    created.name = QStringLiteral("Этап 2");
    created.user_id = 5;
    created.stage = 2;
    created.num_in_stage = 0;
    created.version = 1;
    created.res_agree = -2;
    QTest::newRow("created")
        << CmdCreator::createAgreement(created)
        << "<command::create_agreement id=\"41\" parentId=\"10\" user_id=\"5\" name=\"Этап 2\" type=\"26\""
           " resAgree=\"-2\" stage=\"2\" numInStage=\"0\" version=\"1\" comments=\"\" ecp=\"\"/>";
    // A null stages string is written as an empty attribute, not left out.
    QTest::newRow("removed approvers only") << CmdCreator::removeAgreements(QString(), QStringLiteral("41,42"))
                                            << "<command::remove_agreements stages=\"\" workers=\"41,42\"/>";
    QTest::newRow("comment") << CmdCreator::updateDocCommentAgreement(approverRow())
                             << "<command::update_doc_comment_agreement id=\"41\" parentId=\"10\""
                                " comments=\"ok &amp; &lt;fine>\"/>";
    // doc_id and filename are filled although the answer has no attribute for them, so a builder
    // that adds either one fails.
    AgreementFileInfo file;
    file.id = 12;
    file.parent_doc_id = 10;
    file.employee_id = 41;
    file.doc_id = 99;
    file.filename = QStringLiteral("акт.pdf");
    QTest::newRow("attachment removed")
        << CmdCreator::removeDocAgreement(file)
        << "<command::remove_doc_agreement id=\"12\" parentDocId=\"10\" employeeId=\"41\"/>";
    // resAgree -1 comes from the record, while stageId 40 and stageAgree 0 come from the
    // arguments.
    QTest::newRow("result") << CmdCreator::changeResultAgreeAgreement(approverRow(), 40, 0)
                            << "<command::change_result_agree_agreement id=\"41\" parentId=\"10\" resAgree=\"-1\""
                               " stageId=\"40\" stageAgree=\"0\"/>";
    // The flag true becomes nextStage 1, and userIdSetEcp takes user_id_set_ecp, which is 6, not
    // user_id, which is 5.
    QTest::newRow("signature")
        << CmdCreator::updateEcpAgreement(approverRow(), true)
        << "<command::update_ecp_agreement id=\"41\" parentId=\"10\" ecp=\"Иванов, подписано ЭЦП \" type=\"25\""
           " date=\"20240105101010\" stage=\"2\" nextStage=\"1\" userIdSetEcp=\"6\"/>";
    // The three lists are joined with semicolons and matched by position: the second entry of each
    // makes type 25 with user 5.
    QTest::newRow("template rows")
        << CmdCreator::getTemplateAgreement({"26", "25"}, {"Этап 1", "Иванов"}, {"0", "5"})
        << "<command::get_template_agreement types=\"26;25\" names=\"Этап 1;Иванов\" userIds=\"0;5\"/>";
    QTest::newRow("empty template") << CmdCreator::getTemplateAgreement({}, {}, {})
                                    << "<command::get_template_agreement types=\"\" names=\"\" userIds=\"\"/>";
    // The first three arguments arrive already joined and are passed on as they are; the last
    // three are lists that the builder joins.
    QTest::newRow("template applied")
        << CmdCreator::addTemplateAgreement("26;25", "Этап 1;Иванов", "0;5", {"50", "51"}, {"3", "3"}, {"0", "1"})
        << "<command::add_template_agreement types=\"26;25\" names=\"Этап 1;Иванов\" userIds=\"0;5\" ids=\"50;51\""
           " stages=\"3;3\" numInStages=\"0;1\"/>";
    QTest::newRow("template removed") << CmdCreator::removeTemplateAgreement(7)
                                      << "<command::remove_template_agreement id=\"7\"/>";
    QTest::newRow("template folder")
        << CmdCreator::createFolderTemplateAgreement(templateItem(8, 1, -3))
        << "<command::create_folder_template_agreement id=\"8\" curFolderId=\"2\" parentFolderId=\"1\" ownerId=\"5\""
           " typeOwner=\"-3\" type=\"1\" name=\"Шаблон 8\"/>";
    QTest::newRow("stage version") << CmdCreator::changeVersionStageAgreement(approverRow())
                                   << "<command::change_version_stage_agreement id=\"41\" version=\"4\"/>";
    // Items keep the order of the list, 9 before 8, without sorting by id; curId and prevId come
    // from the last two arguments.
    QTest::newRow("template list")
        << CmdCreator::getTemplateListAgreement({templateItem(9, 2, 1), templateItem(8, 1, 0)}, 2, 1)
        << "<command::get_template_list_agreement curId=\"2\" prevId=\"1\">"
           "<agreement_template_info id=\"9\" curFolderId=\"2\" parentFolderId=\"1\" ownerId=\"5\" typeOwner=\"1\""
           " type=\"2\" name=\"Шаблон 9\"/>"
           "<agreement_template_info id=\"8\" curFolderId=\"2\" parentFolderId=\"1\" ownerId=\"5\" typeOwner=\"0\""
           " type=\"1\" name=\"Шаблон 8\"/>"
           "</command::get_template_list_agreement>";
    // An empty folder still names its ids on a root without children.
    QTest::newRow("empty template folder") << CmdCreator::getTemplateListAgreement({}, 0, -1)
                                           << "<command::get_template_list_agreement curId=\"0\" prevId=\"-1\"/>";
}

void tst_AgreementReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The macro also checks the form of the text: a declaration at the start or a missing final
    // line break fails before the XML is compared.
    COMPARE_TREE(text, expected);
}

QTEST_GUILESS_MAIN(tst_AgreementReplies)
#include "tst_agreementreplies.moc"
