#pragma once

#include "DocAttributeMgr/docattributeinfo.h"
#include "Settings/Base/abstractsettingswidget.h"

#include <QList>
#include <QMap>

class QLineEdit;
class QPushButton;
class QTableWidget;

// The user-defined document attributes, switched on and off, created,
// edited and deleted at once in the storage database, and the mask the
// service makes document codes from.
class DocAttrsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit DocAttrsWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

    // The mask as typed names attributes by their row, counted from 1; the
    // service reads them by id. Each "<n>" token that names a row becomes
    // that row's id, once; the rest is copied.
    static QString mapMask(const QString& mask, const QList<qint64>& rowIds);

public slots:
    // Shows what is stored now (after a restore, say).
    void reload();
    void slotAddAttr();
    void slotDelAttr();
    void slotEditAttr();
    void slotApplyMask();
    void slotChangeAttribActive(int row, int column);

private:
    void appendRow(const DocAttributeInfo& attribute);
    qint64 rowId(int row) const;
    void showStoreFailure();

    QTableWidget* m_table = nullptr;
    QLineEdit* m_mask = nullptr;
    QMap<qint64, DocAttributeInfo> m_attributes;
};
