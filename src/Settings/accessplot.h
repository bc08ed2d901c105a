#pragma once

#include "Settings/Base/abstractsettingswidget.h"

#include <QList>

#include <memory>

class QGraphicsScene;
class QGraphicsView;
class QPushButton;
class UsageRecord;

// The server's load over time: one bar per usage line of a log file the
// administrator picks, against a value scale, with a mark where each day
// begins. It reads the chosen file and writes nothing.
class AccessPlot : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit AccessPlot(QWidget* parent = nullptr);
    ~AccessPlot() override;

    QString title() const override;

    // The scale's top value: the greatest number of users, at least 100.
    static int scaleMaximum(const QList<UsageRecord*>& records);
    // The distance between the scale's lines for that top value.
    static int scaleStep(int maximum);
    // The picture of the records: the frame, the scale lines with their
    // values, the bars in file order and the day marks. The caller owns it.
    static QGraphicsScene* makeScene(const QList<UsageRecord*>& records);

    QGraphicsView* view() const { return m_view; }

public slots:
    void slotUsersStat();

private:
    QGraphicsView* m_view = nullptr;
    QPushButton* m_loadPB = nullptr;
    std::unique_ptr<QGraphicsScene> m_scene;
};
