#include "estimates/import/importfromnet.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <QProgressDialog>
#include <QSqlField>

#include <algorithm>
#include <deque>
#include <tuple>

#include "Cache/permissionsmgr.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/numberutils.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/emptytext.h"
#include "records/historytypes.h"
#include "zimpath.h"

namespace {

const QString kExportName = QStringLiteral("smetdb_from_net");
const QString kStampFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kRootPrefix = QStringLiteral("загрузка_");
const int kImportedVersion = 1;

// The export's own numbering of its structure nodes.
enum SourceType {
    SourceBuilding = 1,
    SourceContract = 2,
    SourceEstimate = 3,
    SourceGroup = 6,
    SourceNcs = 7,
    SourceNckr = 8,
    SourcePlan = 11,
    SourceObjectEstimate = 15,
    SourceSummaryEstimate = 16,
    SourceAttachedDocument = 777,
};

// The synthetic nodes: the root is kept under a key no node has as parent,
// attached documents sort after the structure rows.
const qint64 kRootSmetId = -1;
const qint64 kRootKey = -2;
const int kAttachedDocumentSort = 7777;
// A partner of this group is the customer of a contract.
const qint64 kCustomerGroup = 3;

QString text(const QSqlRecord& row, const char* column)
{
    return row.value(QLatin1String(column)).toString();
}

qint64 number(const QSqlRecord& row, const char* column)
{
    return row.value(QLatin1String(column)).toLongLong();
}

QString money(const QSqlRecord& row, const char* column)
{
    return NumberUtils::toString(row.value(QLatin1String(column)).toDouble(), 2);
}

QSqlRecord nodeRecord(qint64 smetId, qint64 parentId, int type, int sort, const QString& groupName)
{
    QSqlRecord node;
    const QList<QPair<QString, QVariant>> fields = {
        {QStringLiteral("smet_id"), smetId},   {QStringLiteral("parent_id"), parentId},
        {QStringLiteral("type"), type},        {QStringLiteral("sort"), sort},
        {QStringLiteral("group_name"), groupName},
    };
    for (const auto& field : fields) {
        node.append(QSqlField(field.first, field.second.type()));
        node.setValue(field.first, field.second);
    }
    return node;
}

// Texts reach the tables as texts: a column the export leaves empty holds ''
// as in documents made by the server, never NULL.
QString stored(const QString& value)
{
    return value.isNull() ? emptyText() : value;
}

bool isFolderKind(int kind)
{
    return kind == DocInfo::Folder || kind == DocInfo::Building || kind == DocInfo::ContractFolder;
}

bool isFolderSource(qint64 type)
{
    return type == SourceBuilding || type == SourceContract || type == SourceGroup;
}

// A name taken from the export may only name a file inside its folder.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

} // namespace

ImportFromNet::ImportFromNet() = default;

ImportFromNet::~ImportFromNet() = default;

bool ImportFromNet::run(int author, const QString& path, QString* failure)
{
    const auto fail = [failure](const QString& text) {
        if (failure)
            *failure = text;
        return false;
    };
    const QString notAnExport = QStringLiteral("файл не является выгрузкой смет сетевой версии (%1)").arg(kExportName);
    if (!path.contains(kExportName) || !QFileInfo(path).isFile()) {
        LOG_ERR << "file is not exists: " << path;
        return fail(notAnExport);
    }
    // The folder is what precedes the export's own name; an occurrence of
    // the name higher up in the path is part of a folder name and stays.
    const int at = path.lastIndexOf(kExportName);
    m_sourceFolder = path.left(at) + path.mid(at + kExportName.size());
    m_realSourceFolder = QFileInfo(m_sourceFolder).canonicalFilePath() + QLatin1Char('/');
    // Another file would bring an empty folder and nothing else.
    if (!readSource(path)) {
        LOG_ERR << "not an export of the networked edition:" << path;
        return fail(notAnExport);
    }
    m_author = author;
    m_stamp = QDateTime::currentDateTime().toString(kStampFormat);
    const QSqlRecord root = nodeRecord(kRootSmetId, kRootKey, SourceGroup, 0, kRootPrefix + m_stamp);
    m_struct.insert(kRootKey, root);
    // Ids follow the largest one stored; without it any id could be an
    // existing document's, whose version files the copies would meet.
    if (!readLargestId()) {
        LOG_ERR << DB_ERR << "the largest document id cannot be read: nothing imported from" << path;
        return fail(QStringLiteral("не удалось прочитать базу данных хранилища"));
    }
    zimPath::makePath(zimPath::StorageDir);
    showProgress(m_struct.size());
    insertTree(root);
    return true;
}

// Depth first with a stack of its own, each folder written before its
// children: an export nested however deep costs the thread no stack.
void ImportFromNet::insertTree(const QSqlRecord& root)
{
    struct Level
    {
        qint64 smetId;
        qint64 folderId;
        QList<QSqlRecord> children;
        int next;
        QStringList names;
    };
    // A deque keeps the levels in place as it grows: a level's names are
    // written while a deeper one is added.
    std::deque<Level> levels;
    const auto insert = [&](const QSqlRecord& node, qint64 parentId, QStringList& siblingNames) {
        qint64 folderId = 0;
        const QString name = insertItem(node, parentId, siblingNames, &folderId);
        if (!name.isEmpty())
            siblingNames.append(name);
        if (folderId == 0)
            return;
        const qint64 smetId = number(node, "smet_id");
        m_descent.insert(smetId);
        levels.push_back({smetId, folderId, orderedChildren(smetId), 0, {}});
    };
    QStringList rootSiblings;
    insert(root, -1, rootSiblings);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.children.size()) {
            m_descent.remove(level.smetId);
            levels.pop_back();
            continue;
        }
        const QSqlRecord child = level.children.at(level.next++);
        insert(child, level.folderId, level.names);
    }
}

bool ImportFromNet::readSource(const QString& databasePath)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(databasePath, false);
    if (!db)
        return false;
    // An export may lack tables (an empty one has none), but a database
    // with tables of its own and none of an export's is another file of its
    // name: refused before anything is made. Only the tables it has are
    // asked for, so no query fails on the way.
    QSet<QString> present;
    QSqlQuery names(*db);
    if (names.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        while (names.next())
            present.insert(names.value(0).toString().toLower());
    }
    const QSharedPointer<ISmetaDb> source = Database::instance()->getSmetaDb(db);
    const QList<std::tuple<const char*, const char*, Table*>> tables = {
        {"smets_struct", "parent_id", &m_struct},
        {"smets_loc", "id", &m_smetsLoc},
        {"object", "id", &m_object},
        {"dogovor", "id", &m_dogovor},
        {"dogovor", "id_obj", &m_dogovorByObject},
        {"smets_ob", "id", &m_smetsOb},
        {"smets_sv", "id", &m_smetsSv},
        {"smets_ncs", "id", &m_smetsNcs},
        {"smets_nckr", "id", &m_smetsNckr},
        {"calplans", "plan_id", &m_calplans},
        {"partner", "id", &m_partner},
        {"docum", "id", &m_docum},
    };
    const bool anExportTable = std::any_of(tables.cbegin(), tables.cend(), [&present](const auto& table) {
        return present.contains(QLatin1String(std::get<0>(table)));
    });
    if (!names.isActive() || (!present.isEmpty() && !anExportTable)) {
        connections.closeDb(db);
        return false;
    }
    for (const auto& [name, key, table] : tables) {
        const QString tableName = QLatin1String(name);
        // An unreadable table stays empty; the query layer logs it.
        if (!present.contains(tableName)
            || !source->selectRecordsByKey(QStringLiteral("SELECT * FROM ") + tableName, QLatin1String(key), table))
            table->clear();
    }
    for (auto it = m_docum.cbegin(); it != m_docum.cend(); ++it) {
        const qint64 owner = number(it.value(), "id_smt");
        m_struct.insert(owner, nodeRecord(number(it.value(), "id"), owner, SourceAttachedDocument,
                                               kAttachedDocumentSort, QString()));
    }
    connections.closeDb(db);
    return true;
}

QString ImportFromNet::insertItem(const QSqlRecord& node, qint64 parentId, const QStringList& siblingNames,
                                  qint64* folderId)
{
    *folderId = 0;
    stepProgress();
    const qint64 smetId = number(node, "smet_id");
    const qint64 sourceType = number(node, "type");
    if (isFolderSource(sourceType) && m_descent.contains(smetId)) {
        LOG_ERR << "the export's structure has a cycle: node" << smetId << "of type" << sourceType
                << "lies below itself and is not imported again";
        return QString();
    }
    DocInfo item;
    item.date = m_stamp;
    item.date_changed = m_stamp;
    item.id = nextDocId();
    item.parent_id = parentId;
    item.owner = m_author;
    item.responsible_id = m_author;
    item.extension.clear();
    const bool known = fillItem(node, item);
    const bool folder = known && isFolderKind(item.type);
    if (!folder && !copyVersionFile(item))
        return QString();
    item.name = makeUniqueName(item.name, siblingNames);
    writeItem(item);
    if (folder)
        *folderId = item.id;
    return item.name;
}

bool ImportFromNet::fillItem(const QSqlRecord& node, DocInfo& item) const
{
    const qint64 smetId = number(node, "smet_id");
    // The estimate-like rows share their columns.
    const auto estimate = [&](const Table& table, DocInfo::Kind kind, const QString& subFolder) {
        const QSqlRecord row = table.value(smetId);
        item.type = qint8(kind);
        item.name = text(row, "name2");
        item.desc = text(row, "name1");
        item.doc_sum = money(row, "pzt");
        item.code = text(row, "nom");
        item.path = sourceFile(subFolder, text(row, "filename") + QStringLiteral(".cxa"));
    };
    const auto statement = [&](const Table& table, DocInfo::Kind kind, const QString& subFolder) {
        const QSqlRecord row = table.value(smetId);
        item.type = qint8(kind);
        item.name = text(row, "name");
        item.desc = item.name;
        item.doc_sum = money(row, "sum");
        item.code = text(row, "nom");
        item.path = sourceFile(subFolder, text(row, "file") + QStringLiteral(".cxa"));
    };
    switch (number(node, "type")) {
    case SourceBuilding:
        item.type = DocInfo::Building;
        item.name = text(m_object.value(smetId), "name");
        fillBuilding(smetId, item);
        return true;
    case SourceContract:
        item.type = DocInfo::ContractFolder;
        item.name = contractName(smetId);
        return true;
    case SourceEstimate:
        estimate(m_smetsLoc, DocInfo::Estimate, QStringLiteral("/smets/"));
        return true;
    case SourceGroup:
        item.type = DocInfo::Folder;
        item.name = text(node, "group_name");
        return true;
    case SourceNcs:
        estimate(m_smetsNcs, DocInfo::NcsCalculation, QStringLiteral("/ncs_smt/"));
        return true;
    case SourceNckr:
        estimate(m_smetsNckr, DocInfo::NckrCalculation, QStringLiteral("/ncs_smt/"));
        return true;
    case SourcePlan: {
        const QSqlRecord plan = m_calplans.value(smetId);
        item.type = DocInfo::CalendarPlan;
        item.name = QStringLiteral("План №") + text(plan, "number");
        item.desc = item.name;
        item.code = text(plan, "number");
        item.path = sourceFile(QStringLiteral("/smets/plan/"), text(plan, "filename") + QStringLiteral(".cxa"));
        return true;
    }
    case SourceObjectEstimate:
        statement(m_smetsOb, DocInfo::ObjectEstimate, QStringLiteral("/ob_smets/"));
        return true;
    case SourceSummaryEstimate:
        statement(m_smetsSv, DocInfo::SummaryEstimate, QStringLiteral("/sv_smets/"));
        return true;
    case SourceAttachedDocument: {
        const QSqlRecord document = m_docum.value(smetId);
        const QString fileName = text(document, "doc");
        item.type = DocInfo::Document;
        item.name = text(document, "name");
        item.desc = item.name;
        item.path = sourceFile(QStringLiteral("/smets/docs/"), fileName);
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        item.extension = dot < 0 ? QString() : fileName.mid(dot + 1);
        return true;
    }
    default:
        return false;
    }
}

void ImportFromNet::fillBuilding(qint64 objectId, DocInfo& item) const
{
    const QSqlRecord object = m_object.value(objectId);
    DocBuildingInfo& building = item.building.edit();
    building.region = text(object, "region");
    building.adress = text(object, "adres");
    building.is_active = object.value(QStringLiteral("i_act")).toBool();
    building.year_start = text(object, "year_st");
    building.year_finish = text(object, "year_vv");
    building.investor = text(m_partner.value(number(object, "id_inv")), "name");
    building.customer = text(m_partner.value(number(object, "id_zak")), "name");
    building.our_org = text(m_partner.value(number(object, "id_org")), "name");
    building.technadzor.clear();
    building.build_state = 0;
    QSet<qint64> partners;
    QStringList names;
    const QList<QSqlRecord> contracts = m_dogovorByObject.values(objectId);
    for (const QSqlRecord& contract : contracts) {
        const qint64 partner = number(contract, "id_part");
        if (partners.contains(partner))
            continue;
        partners.insert(partner);
        names.append(text(m_partner.value(partner), "name"));
    }
    building.contractors = names.join(QLatin1Char(','));
}

QString ImportFromNet::contractName(qint64 contractId) const
{
    const QSqlRecord contract = m_dogovor.value(contractId);
    const qint64 partnerId = number(contract, "id_part");
    if (partnerId == 0)
        return QStringLiteral("Собственные работы");
    const QSqlRecord partner = m_partner.value(partnerId);
    const QString organisation = text(partner, "form") + QLatin1Char(' ') + text(partner, "name");
    const QString role = number(partner, "id_grp") == kCustomerGroup ? QStringLiteral("Зак") : QStringLiteral("Подр");
    return QStringLiteral("Дог. %1. №%2 %3").arg(role, text(contract, "no"), organisation).trimmed();
}

QString ImportFromNet::makeUniqueName(QString name, const QStringList& siblingNames)
{
    name = name.trimmed();
    name.replace(QLatin1Char('/'), QLatin1Char(' '));
    if (!siblingNames.contains(name, Qt::CaseSensitive))
        return name;
    for (int counter = 1;; ++counter) {
        const QString candidate = QStringLiteral("%1(%2)").arg(name).arg(counter);
        if (!siblingNames.contains(candidate, Qt::CaseSensitive))
            return candidate;
    }
}

bool ImportFromNet::readLargestId()
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return false;
    // 0 says the read failed; an empty table gives 1.
    const qint64 next = Database::instance()->getSmetaDb(db)->nextId(QStringLiteral("documents"));
    connections.closeDb(db);
    if (next <= 0)
        return false;
    m_idCounter = next;
    return true;
}

qint64 ImportFromNet::nextDocId()
{
    return ++m_idCounter;
}

void ImportFromNet::writeItem(const DocInfo& item) const
{
    const bool root = item.parent_id == -1;
    SQLCommandThread::addCommand(new SqlInsertCommand(
        QStringLiteral("documents"),
        {QStringLiteral("id"), QStringLiteral("parent_id"), QStringLiteral("type"), QStringLiteral("name"),
         QStringLiteral("extension"), QStringLiteral("owner"), QStringLiteral("date"), QStringLiteral("desc"),
         QStringLiteral("parent_perm"), QStringLiteral("name_lower"), QStringLiteral("sum"),
         QStringLiteral("date_changed"), QStringLiteral("responsible_id"), QStringLiteral("code")},
        {item.id, item.parent_id, int(item.type), stored(item.name), stored(item.extension), item.owner, stored(item.date), stored(item.desc),
         root ? 0 : 1, stored(item.name.toLower()), stored(item.doc_sum), stored(item.date_changed), item.responsible_id, stored(item.code)}));
    if (!isFolderKind(item.type)) {
        SQLCommandThread::addCommand(new SqlInsertCommand(
            QStringLiteral("doc_history"),
            {QStringLiteral("doc_id"), QStringLiteral("user_id"), QStringLiteral("date"), QStringLiteral("type"),
             QStringLiteral("params")},
            {item.id, item.owner, stored(item.date), int(HistoryTypes::NewVersion), QString::number(kImportedVersion)}));
        SQLCommandThread::addCommand(new SqlInsertCommand(
            QStringLiteral("doc_versions"),
            {QStringLiteral("doc_id"), QStringLiteral("version"), QStringLiteral("author"), QStringLiteral("date"),
             QStringLiteral("comment"), QStringLiteral("type"), QStringLiteral("extension"), QStringLiteral("sum")},
            {item.id, kImportedVersion, item.owner, stored(item.date), emptyText(), int(item.type), stored(item.extension),
             stored(item.doc_sum)}));
    }
    if (root) {
        // The imported tree is open to everybody (-1) and to each document's
        // owner (0); everything below inherits it.
        for (const qint64 user : {qint64(0), qint64(-1)}) {
            SQLCommandThread::addCommand(new SqlInsertCommand(
                QStringLiteral("doc_permissions"),
                {QStringLiteral("doc_id"), QStringLiteral("user_id"), QStringLiteral("perm_mask")},
                {item.id, user, PermissionsMgr::kFullAccess}));
        }
    }
    if (item.type == DocInfo::CalendarPlan) {
        // The service loads a plan only together with its plans_data row; the
        // export carries no plan data, so the row keeps the table's defaults.
        SQLCommandThread::addCommand(
            new SqlInsertCommand(QStringLiteral("plans_data"), {QStringLiteral("doc_id")}, {item.id}));
    }
    if (item.type == DocInfo::Building) {
        const DocBuildingInfo& building = item.building.get();
        SQLCommandThread::addCommand(new SqlInsertCommand(
            QStringLiteral("buildings_data"),
            {QStringLiteral("doc_id"), QStringLiteral("region"), QStringLiteral("adress"),
             QStringLiteral("is_active"), QStringLiteral("year_start"), QStringLiteral("year_finish"),
             QStringLiteral("investor"), QStringLiteral("customer"), QStringLiteral("our_org"),
             QStringLiteral("technadzor"), QStringLiteral("contractors"), QStringLiteral("build_state")},
            {item.id, stored(building.region), stored(building.adress), building.is_active, stored(building.year_start),
             stored(building.year_finish), stored(building.investor), stored(building.customer),
             stored(building.our_org), stored(building.technadzor), stored(building.contractors), int(building.build_state)}));
    }
}

QString ImportFromNet::sourceFile(const QString& subFolder, const QString& fileName) const
{
    if (!isPlainFileName(fileName))
        return QString();
    return m_sourceFolder + subFolder + fileName;
}

QString ImportFromNet::insideExport(const QString& path) const
{
    if (path.isEmpty())
        return QString();
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.startsWith(m_realSourceFolder) ? real : QString();
}

bool ImportFromNet::copyVersionFile(const DocInfo& item) const
{
    const QString target = DocMgr::versionFilePath(item.id, kImportedVersion);
    // A link in the export may lead anywhere the administration tool may
    // read: only what lies inside the export is taken.
    const QString real = insideExport(item.path);
    if (real.isEmpty() && QFileInfo::exists(item.path)) {
        LOG_ERR << FS_ERR "not imported, the file lies outside the export:" << item.path;
        return false;
    }
    QFile source(real);
    if (real.isEmpty() || !source.open(QIODevice::ReadOnly)) {
        LOG_ERR << FS_ERR "cannot open " << item.path;
        return false;
    }
    source.close();
    // A file of that name belongs to something else (a document deleted
    // from the rows but not from the folder, another import): it is kept.
    if (QFileInfo::exists(target)) {
        LOG_ERR << FS_ERR "cannot open " << item.path << "- the version file" << target
                << "exists already and is kept";
        return false;
    }
    // A version file holds the document's own bytes, as the file channel
    // stores every upload; the copy is put in place whole.
    const QString copy = DocMgr::copyToTempFile(real);
    if (copy.isEmpty() || !DocMgr::moveTempFileToStorage(copy, target)) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        LOG_ERR << FS_ERR "cannot open " << item.path;
        return false;
    }
    return true;
}

QList<QSqlRecord> ImportFromNet::orderedChildren(qint64 smetId) const
{
    QList<QSqlRecord> children = m_struct.values(smetId);
    // The children of a building come by source type, then by sort; others
    // by sort. Attached documents carry no parent type, so the building's
    // rule is taken for the whole list whenever one child names a building
    // parent: one order for every pair, whatever the sort values.
    const bool underBuilding = std::any_of(children.cbegin(), children.cend(), [](const QSqlRecord& child) {
        return number(child, "parent_type") == SourceBuilding;
    });
    const auto key = [underBuilding](const QSqlRecord& row) {
        return std::make_pair(underBuilding ? number(row, "type") : 0, number(row, "sort"));
    };
    // values() lists the rows read last first; the read order goes first
    // among equal keys.
    std::reverse(children.begin(), children.end());
    std::stable_sort(children.begin(), children.end(),
                     [&key](const QSqlRecord& a, const QSqlRecord& b) { return key(a) < key(b); });
    return children;
}

void ImportFromNet::showProgress(int maximum)
{
    m_progress = std::make_unique<QProgressDialog>();
    m_progress->setWindowTitle(QStringLiteral("Загрузка смет"));
    m_progress->setLabelText(QStringLiteral("Загрузка смет из сетевой базы"));
    m_progress->setCancelButtonText(QStringLiteral("Отмена"));
    m_progress->setMinimumDuration(0);
    // Nodes below files are counted but never visited; the dialog stays
    // until the import is over, whatever the count reaches.
    m_progress->setAutoReset(false);
    m_progress->setAutoClose(false);
    m_progress->setMaximum(maximum);
    m_progress->setValue(0);
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->show();
}

void ImportFromNet::stepProgress()
{
    if (!m_progress)
        return;
    const int value = m_progress->value();
    const int maximum = m_progress->maximum();
    m_progress->setValue(value + 1);
    if (maximum > 0 && value * 100 / maximum != (value + 1) * 100 / maximum)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
