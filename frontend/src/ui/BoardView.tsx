// The board: the current list's tasks in three columns by due date. A card can
// be completed, and dragged to another column, which changes its due date (with
// the undo toast saying how).
import { useMemo, useState } from 'preact/hooks';
import { boardColumn, dueForColumn, firstDayOfWeek, type BoardColumn } from '../lib/board';
import { dueState, formatDue } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { visibleListTasks } from '../lib/tasks';
import type { TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconCheck, IconCircle } from './icons';
import { EmptyState } from './ListView';

export function BoardView({ model }: { model: AppModel }) {
  const today = useToday();
  const [dragId, setDragId] = useState<string | null>(null);
  const [overColumn, setOverColumn] = useState<BoardColumn | null>(null);
  const firstDay = useMemo(() => firstDayOfWeek(), []);
  const overdue = (task: TaskRecord) => !task.completed && dueState(task.due, today) === 'overdue';
  const keep = new Set(model.state.lingering);
  const tasks = visibleListTasks(model.state, keep);
  const columns: Array<{ id: BoardColumn; title: string }> = [
    { id: 'high', title: model.t('boardHigh') },
    { id: 'medium', title: model.t('boardMedium') },
    { id: 'other', title: model.t('boardOther') },
  ];
  const drop = (column: BoardColumn) => {
    const task = dragId ? model.state.snapshot.tasks.find((t) => t.id === dragId) : undefined;
    setDragId(null);
    setOverColumn(null);
    if (!task) return;
    const due = dueForColumn(task, column, today, firstDay);
    if (due !== null) void model.rescheduleFromBoard(task, due, today);
  };
  return (
    <div class="merl-workspace merl-board-workspace">
      <div class="grid grid-cols-1 md:grid-cols-3 gap-md">
        {columns.map((column) => {
          const cards = tasks.filter((t) => boardColumn(t, today, firstDay) === column.id);
          return (
            <section
              key={column.id}
              data-board-priority={column.id}
              class={`rounded-xl min-w-0${overColumn === column.id && dragId ? ' is-drop-target' : ''}`}
              onDragOver={(e) => {
                e.preventDefault();
                if (overColumn !== column.id) setOverColumn(column.id);
              }}
              onDragLeave={(e) => !(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null) && setOverColumn(null)}
              onDrop={(e) => {
                e.preventDefault();
                drop(column.id);
              }}
            >
              <div class="flex items-center justify-between">
                <h2>{column.title}</h2>
                <span class="text-caption text-muted tabular-nums">{cards.length}</span>
              </div>
              <div class="space-y-xs mt-sm">
                {cards.length === 0 && <EmptyState compact title={model.t('boardEmpty')} text="" />}
                {cards.map((task) => (
                  <div
                    key={task.id}
                    data-board-card
                    data-task-id={task.id}
                    draggable
                    class={`merl-board-card w-full rounded-md border p-sm cursor-grab${task.id === model.state.selectedTaskId ? ' ring-2 ring-primary/10' : ''}${task.id === dragId ? ' opacity-50' : ''}`}
                    onDragStart={(e) => {
                      e.dataTransfer?.setData('text/plain', task.id);
                      if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
                      setDragId(task.id);
                    }}
                    onDragEnd={() => {
                      setDragId(null);
                      setOverColumn(null);
                    }}
                  >
                    <button
                      type="button"
                      class="merl-completion flex items-center justify-center shrink-0 text-muted-soft"
                      role="checkbox"
                      aria-checked={task.completed ? 'true' : 'false'}
                      aria-label={task.completed ? model.t('markIncomplete') : model.t('markComplete')}
                      onClick={() => void model.toggleCompleted(task)}
                    >
                      {task.completed ? <IconCheck size={16} /> : <IconCircle size={16} />}
                    </button>
                    <button type="button" class="flex-1 min-w-0 text-left" onClick={() => model.selectTask(task.id)}>
                      <div class={`text-title-md break-words${task.completed ? ' line-through text-muted' : ''}`}>{task.title}</div>
                      {task.due && (
                        <div
                          class={`text-caption mt-xxs${overdue(task) ? ' inline-block rounded px-xxs bg-rose-50 text-rose-700 dark:bg-rose-400/10 dark:text-rose-200' : ' text-muted'}`}
                          data-overdue={overdue(task) ? 'true' : undefined}
                        >
                          {formatDue(task.due, today, model.lang)}
                        </div>
                      )}
                    </button>
                  </div>
                ))}
              </div>
            </section>
          );
        })}
      </div>
    </div>
  );
}
